#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "DavarBuildSettings.h"
#include "DavarDataInternal/CacheFiles.h"
#include "DavarDataInternal/DataCollect.h"
#include "DavarDataInternal/DataSender.h"
#include "DavarDataInternal/SdkBiUtils.h"
#include "davar/DavarTestSupport.h"
#include "platform/HttpTestServer.h"
#include "platform/logging/OSLog.h"
#include "platform/network/HTTPRequest.h"
#include "platform/network/JSONReply.h"
#include "support/ProxyListener.h"
#include "support/ReferenceCrypto.h"
#include <arpa/inet.h>
#include <netinet/in.h>

using DavarData::DataSender;
using DavarData::SdkBiUtils;
using DavarTesting::advanceUntil;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

class DataSenderTest : public DavarTesting::DavarTest {
 protected:
  std::unique_ptr<DataSender> makeSender(DavarData::UploadTransport transport = {},
                                         const std::string& appId = "9001") {
    return std::make_unique<DataSender>(appId, "DEV-1", "rez_aduzirer", "2.6.18", "3.1.6", cacheDir(),
                                        std::move(transport));
  }
  // "[" and the messages, as the collector writes them.
  void writeMessages(const std::string& name, std::initializer_list<const char*> ids) {
    std::vector<json> messages;
    for (const char* id : ids) messages.push_back({{"msgId", id}, {"msgType", "role.login"}});
    DavarData::CacheFiles::ensureDirectory(cacheDir());
    writeCacheFile(name, DavarData::CacheFiles::encodeMessages(messages, true));
  }
  // The batch a request carried, decrypted with the reference cipher and the expected key.
  static json batchOf(const DavarTesting::LoopbackUploadServer::Request& request) {
    const std::string key = VeskTesting::Reference::md5Hex(std::string("9001") + DavarData::BuildSettings::kUploadConstant);
    const auto plain = DavarTesting::referenceDesDecrypt(request.body, key.substr(0, 8));
    if (!plain) return json();
    return json::parse(*plain);
  }
  // Starts the sender's thread and waits until it waits on the clock.
  void start(DataSender& sender) {
    sender.start();
    clock->waitForSleepers(1);
  }
  static std::vector<std::string> ids(const json& batch) {
    std::vector<std::string> out;
    for (const auto& m : batch.at("content")) out.push_back(m.at("msgId").get<std::string>());
    return out;
  }

  std::shared_ptr<DavarTesting::SteppedClock> clock =
      DavarTesting::SteppedClock::install(app->clock());
};

TEST_F(DataSenderTest, ABatchGoesUpSignedAndEncryptedExactlyAsTheServerReadsIt) {
  writeMessages("cache_100", {"m1", "m2"});
  auto sender = makeSender();
  sender->addHeaderAttribute("idfa", json("IDFA-1"));
  sender->addHeaderAttribute("gone", json("x"));
  sender->addHeaderAttribute("gone", std::nullopt);
  ASSERT_TRUE(sender->sendByHttp("cache_100"));
  ASSERT_EQ(server.requestCount(), 1u);
  const auto request = server.requests().front();

  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/bisdk/batchpush");
  EXPECT_EQ(request.headers.at("content-type"), "application/json");
  EXPECT_EQ(request.headers.at("content-encoding"), "gzip");
  EXPECT_EQ(request.query.at("appId"), "9001");
  EXPECT_EQ(request.query.at("platform"), "iOS");
  EXPECT_EQ(request.query.at("crypto"), "2");
  const std::string key = VeskTesting::Reference::md5Hex(std::string("9001") + DavarData::BuildSettings::kUploadConstant);
  EXPECT_EQ(request.query.at("sign"), VeskTesting::Reference::hmacSha1Hex(key, request.body));
  EXPECT_EQ(request.body.size() % 8, 0u);

  const json batch = batchOf(request);
  ASSERT_TRUE(batch.is_object()) << "the body does not decrypt";
  EXPECT_EQ(batch.size(), 2u);
  EXPECT_EQ(ids(batch), (std::vector<std::string>{"m1", "m2"}));
  const json& head = batch.at("head");
  EXPECT_EQ(head.at("msgSeq"), 2);  // the first upload of the process
  EXPECT_EQ(head.at("datasource"), "client");
  EXPECT_EQ(head.at("qjVersion"), "3.1.6");
  EXPECT_EQ(head.at("sdkVersion"), "2.6.18");
  EXPECT_EQ(head.at("qjDataVersion"), "3.0.0");
  EXPECT_EQ(head.at("channel"), "rez_aduzirer");
  EXPECT_EQ(head.at("deviceId"), "DEV-1");
  EXPECT_EQ(head.at("msgVersion"), "2.0");
  EXPECT_EQ(head.at("os"), "ios");
  EXPECT_EQ(head.at("osVersion"), "16.1");
  EXPECT_EQ(head.at("deviceModel"), "iPhone 13 Pro Max");
  EXPECT_EQ(head.at("deviceBrand"), "apple");
  EXPECT_EQ(head.at("mac"), "020000000000");
  EXPECT_EQ(head.at("appId"), "9001");
  EXPECT_EQ(head.at("appVersion"), "1.4.0");
  EXPECT_EQ(head.at("appVersionCode"), "140");
  EXPECT_EQ(head.at("country"), "CN");
  EXPECT_EQ(head.at("idfa"), "IDFA-1");
  EXPECT_FALSE(head.contains("gone"));
  EXPECT_TRUE(DavarTesting::hasShape(head.at("batchDataId").get<std::string>(), std::string(32, '9')));
  EXPECT_TRUE(DavarTesting::hasShape(head.at("batchTimestamp").get<std::string>(), "9999-99-99 99:99:99.999"));
  for (const char* k : {"network", "clientIp", "cpuFreq", "memTotal", "deviceScreen", "clientTimeZoneId"})
    EXPECT_TRUE(head.contains(k)) << k;
}

TEST_F(DataSenderTest, QueryValuesArePercentEncoded) {
  writeMessages("cache_1", {"m1"});
  auto sender = makeSender({}, "90 01&crypto=0#x");
  ASSERT_TRUE(sender->sendByHttp("cache_1"));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.query.at("appId"), "90 01&crypto=0#x");
  EXPECT_EQ(request.query.at("crypto"), "2");
  EXPECT_EQ(request.target.find(' '), std::string::npos);
  EXPECT_EQ(request.target.find('#'), std::string::npos);
}

TEST_F(DataSenderTest, ServerErrorsAndFailuresKeepTheFileFirstInTheQueueUntilA2xxReply) {
  writeMessages("cache_1", {"a"});
  writeMessages("cache_2", {"b"});
  server.scriptStatus(500);
  server.scriptClose();
  server.scriptStatus(429);
  auto sender = makeSender();
  EXPECT_EQ(sender->queuedNames(), (std::vector<std::string>{"cache_1", "cache_2"}));
  start(*sender);
  // Three failed attempts at the first file; the second file waits behind it.
  ASSERT_TRUE(advanceUntil(
      *clock, [&] { return server.requestCount() >= 3; }, 500ms));
  EXPECT_EQ(cacheFiles(), (std::vector<std::string>{"cache_1", "cache_2"}));
  ASSERT_TRUE(advanceUntil(
      *clock, [&] { return cacheFiles().empty(); }, 500ms));
  sender->shutdown();

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  std::vector<std::string> order;
  std::set<std::string> batchIds;
  std::int64_t lastSeq = 0;
  for (const auto& r : requests) {
    const json batch = batchOf(r);
    order.push_back(ids(batch).at(0));
    batchIds.insert(batch.at("head").at("batchDataId").get<std::string>());
    EXPECT_GT(batch.at("head").at("msgSeq").get<std::int64_t>(), lastSeq);
    lastSeq = batch.at("head").at("msgSeq").get<std::int64_t>();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a", "a", "a", "a", "b"}));
  EXPECT_EQ(batchIds.size(), 5u);  // every attempt has a batch id of its own
}

TEST_F(DataSenderTest, AnUnreachableServerKeepsTheFile) {
  writeMessages("cache_1", {"a"});
  auto info = DavarTest::info("http://127.0.0.1:1");  // nothing listens there
  app->writeInfo(info);
  auto sender = makeSender();
  EXPECT_FALSE(sender->sendByHttp("cache_1"));
  info.erase("QjDataUrl");  // no upload address at all
  app->writeInfo(info);
  EXPECT_FALSE(sender->sendByHttp("cache_1"));
  EXPECT_EQ(cacheFiles(), std::vector<std::string>{"cache_1"});
}

TEST_F(DataSenderTest, FilesWithoutWholeMessagesAreDoneWithoutARequestTornFilesSendTheirWholeMessages) {
  DavarData::CacheFiles::ensureDirectory(cacheDir());
  writeCacheFile("cache_1", "[{\"msgId\":");
  writeCacheFile("cache_2", "[{\"msgId\":\"a\"}\n,{\"msgId\":\"b\"}\n,{\"msgId\":\"c");
  auto sender = makeSender();
  EXPECT_TRUE(sender->sendByHttp("cache_1"));
  EXPECT_TRUE(sender->sendByHttp("cache_missing"));
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(sender->sendByHttp("cache_2"));
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(ids(batchOf(server.requests().at(0))), (std::vector<std::string>{"a", "b"}));
}

TEST_F(DataSenderTest, AFileThatCannotBeReadNowIsKeptAndTriedAgain) {
  writeMessages("cache_1", {"a"});
  ::mkdir((cacheDir() + "/cache_2").c_str(), 0700);  // not a file: nothing to deliver
  auto sender = makeSender();
  EXPECT_TRUE(sender->sendByHttp("cache_2"));
  if (::geteuid() != 0) {  // file modes do not hold back the superuser
    ::chmod((cacheDir() + "/cache_1").c_str(), 0);
    EXPECT_FALSE(sender->sendByHttp("cache_1"));
    EXPECT_EQ(server.requestCount(), 0u);
    ::chmod((cacheDir() + "/cache_1").c_str(), 0600);
  }
  EXPECT_TRUE(sender->sendByHttp("cache_1"));
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(DataSenderTest, AFullQueueScansTheFolderAgainInsteadOfForgettingFiles) {
  DavarData::CacheFiles::ensureDirectory(cacheDir());
  const int total = static_cast<int>(DataSender::kMaxQueuedNames) + 5;
  for (int i = 0; i < total; ++i) writeCacheFile("cache_" + std::to_string(1000 + i), "[{\"msgId\":\"x\"}\n");
  writeCacheFile("cache_5000", "[{\"msgId\":\"open\"}\n");  // the collector's open file
  std::mutex m;
  std::vector<std::string> seen;
  auto sender = makeSender([&](const DavarData::UploadRequest&) {
    std::lock_guard<std::mutex> lock(m);
    seen.push_back("x");
    return DavarData::UploadResult{200, "", ""};
  });
  sender->setOpenFile(std::string("cache_5000"));
  EXPECT_EQ(sender->queuedNames().size(), DataSender::kMaxQueuedNames + 1);
  sender->pushBack("cache_4999");  // handed over while the queue is full
  start(*sender);
  ASSERT_TRUE(advanceUntil(
      *clock, [&] { return cacheFiles() == std::vector<std::string>{"cache_5000"}; }, 1s));
  sender->shutdown();
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(total));
}

TEST_F(DataSenderTest, ShutdownAbandonsAnUploadInFlightAndKeepsItsFile) {
  writeMessages("cache_1", {"a"});
  std::promise<void> entered;
  auto sender = makeSender([&](const DavarData::UploadRequest& request) {
    entered.set_value();
    while (!request.cancel->load()) std::this_thread::sleep_for(1ms);
    return DavarData::UploadResult{std::nullopt, "", "cancelled"};
  });
  sender->start();
  entered.get_future().wait();
  sender->shutdown();  // returns: the thread is joined
  EXPECT_EQ(cacheFiles(), std::vector<std::string>{"cache_1"});
  EXPECT_EQ(sender->queuedNames(), std::vector<std::string>{"cache_1"});
}

TEST(UploadTransport, ACancelledExchangeEndsWithoutAReply) {
  // A server that accepts connections but never answers.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::atomic<bool> cancel{false};
  DavarData::UploadRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/bisdk/batchpush";
  request.body = "x";
  request.timeoutSeconds = 3600;  // beyond the test's own time limit: only the cancel can end it
  request.cancel = &cancel;
  int connection = -1;
  std::thread canceller([&] {
    connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);  // the exchange is under way
    cancel = true;
  });
  const auto result = DavarData::curlExchange(request);
  canceller.join();
  EXPECT_FALSE(result.replied());
  ::close(connection);  // kept open until now: a closed connection would end the exchange too
  ::close(fd);
}

// A reply longer than any reply may be is not read to its end: the exchange counts as no reply, so
// the batch stays for another attempt rather than counting as delivered.
TEST(UploadTransport, AReplyBeyondTheBoundIsNoReply) {
  VeskTesting::HttpTestServer server;
  server.setHandler([](const httplib::Request& req, httplib::Response& res) {
    const std::size_t size = std::stoul(req.get_param_value("size"));
    if (req.get_param_value("chunked") != "1") {
      res.set_content(std::string(size, 'r'), "application/json");
      return;
    }
    res.set_chunked_content_provider("application/json", [size](std::size_t offset,
                                                                httplib::DataSink& sink) {
      if (offset >= size) {
        sink.done();
        return true;
      }
      const std::string piece(std::min<std::size_t>(64 * 1024, size - offset), 'r');
      return sink.write(piece.data(), piece.size());  // false once the client has gone
    });
  });
  const std::size_t bound = VeskPlatform::kDefaultMaxBodyBytes;
  const struct {
    std::size_t size;
    bool chunked;
    bool replied;
  } cases[] = {
      {bound, false, true},       {bound + 1, false, false}, {bound, true, true},
      {bound + 1, true, false},   {200u << 20, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " bytes, chunked" : " bytes"));
    DavarData::UploadRequest request;
    request.url = server.url("/bisdk/batchpush?size=" + std::to_string(c.size) +
                             "&chunked=" + (c.chunked ? "1" : "0"));
    request.body = "x";
    request.timeoutSeconds = 3600;  // only the bound can end the longest reply early
    const auto result = DavarData::curlExchange(request);
    EXPECT_EQ(result.replied(), c.replied) << result.error;
    if (c.replied) {
      EXPECT_EQ(result.status, 200);
      EXPECT_EQ(result.body.size(), c.size);
    } else {
      EXPECT_TRUE(result.retryable());
      EXPECT_TRUE(result.body.empty());
      EXPECT_EQ(result.error, "the reply is larger than a reply may be");
    }
  }
}

// With a proxy in the environment, an upload to this device's server goes straight to it; one to
// another host goes through the proxy, as libcurl reads the environment.
TEST(UploadTransport, AnUploadToThisDeviceTakesNoProxyAndOneElsewhereTheEnvironments) {
  VeskTesting::RecordingListener proxy;
  VeskTesting::HttpTestServer server;
  ASSERT_TRUE(proxy.listening());
  const struct {
    std::string url;
    bool proxied;
  } rows[] = {
      {server.url("/bisdk/batchpush"), false},
      {"http://localhost:" + std::to_string(server.port()) + "/bisdk/batchpush", false},
      {"http://upload.example.test/bisdk/batchpush", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    const auto proxyHeard = proxy.requestLines().size();
    const auto serverHeard = server.received().size();
    DavarData::UploadRequest request;
    request.url = row.url;
    request.body = "x";
    request.timeoutSeconds = 60;  // only bounds a failing test
    DavarData::UploadResult result;
    {
      VeskTesting::ProxyEnvironment environment(proxy.url());
      result = DavarData::curlExchange(request);
    }
    const auto lines = proxy.requestLines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(proxyHeard), lines.end()),
              row.proxied ? std::vector<std::string>{"POST " + row.url + " HTTP/1.1"}
                          : std::vector<std::string>{});
    EXPECT_EQ(server.received().size(), serverHeard + (row.proxied ? 0 : 1));
    if (!row.proxied) {
      EXPECT_EQ(result.status, 200) << result.error;
    }
  }
}

TEST_F(DataSenderTest, TheImmediateUploadSendsOneUnsignedObjectAndDeletesOnlyAfter2xx) {
  writeMessages("cache_7", {"m1"});
  auto sender = makeSender();
  server.scriptStatus(503);
  sender->sendFileDirectly("cache_7");
  EXPECT_EQ(cacheFiles(), std::vector<std::string>{"cache_7"});
  sender->sendFileDirectly("cache_7");
  EXPECT_TRUE(cacheFiles().empty());
  ASSERT_EQ(server.requestCount(), 2u);
  const auto request = server.requests().at(1);
  EXPECT_EQ(request.target, "/bisdk/batchpush");
  const json body = json::parse(request.body);
  EXPECT_EQ(body.at("content"), json::array({{{"msgId", "m1"}, {"msgType", "role.login"}}}));
  EXPECT_EQ(body.at("datasource"), "client");
  EXPECT_EQ(body.at("appId"), "9001");
  EXPECT_EQ(body.at("msgSeq"), 1);  // the immediate upload does not advance the sequence
  std::size_t count = 0;
  for (auto pos = request.body.find("\"datasource\""); pos != std::string::npos;
       pos = request.body.find("\"datasource\"", pos + 1))
    ++count;
  EXPECT_EQ(count, 2u);
}

// The client's log lines while it lives, for the tests that count a line.
class LogLines {
 public:
  LogLines() {
    VeskPlatform::OSLog::setObserver([this](const VeskPlatform::OSLog::Entry& entry) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(entry);
    });
  }
  ~LogLines() { VeskPlatform::OSLog::setObserver(nullptr); }
  std::vector<VeskPlatform::OSLog::Entry> containing(const std::string& fragment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<VeskPlatform::OSLog::Entry> out;
    for (const auto& line : lines_) {
      if (line.text.find(fragment) != std::string::npos) out.push_back(line);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<VeskPlatform::OSLog::Entry> lines_;
};

// What each reply does to a file: 2xx delivers it; no reply, a server error, 408 and 429 keep it
// for a later attempt; any other status is the server's final word, so the file is done with (it
// would block every later file for ever) and a warning names the status. The immediate upload
// takes replies the same way.
TEST_F(DataSenderTest, EachReplyStatusEitherEndsTheFileOrKeepsItForLater) {
  struct Row {
    int status;  // 0: the connection closes without a reply
    bool done;
    bool warned;
  };
  const std::vector<Row> rows = {
      {200, true, false},  {201, true, false},  {204, true, false},  {299, true, false},
      {0, false, false},   {500, false, false}, {502, false, false}, {503, false, false},
      {504, false, false}, {599, false, false}, {408, false, false}, {429, false, false},
      {301, true, true},   {302, true, true},   {304, true, true},   {400, true, true},
      {401, true, true},   {403, true, true},   {404, true, true},   {409, true, true},
      {413, true, true},   {422, true, true},
  };
  auto sender = makeSender();
  for (const bool immediate : {false, true}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(immediate ? "immediate upload, " : "batch, ") + "status " +
                   std::to_string(row.status));
      LogLines log;
      writeMessages("cache_1", {"a"});
      if (row.status) {
        server.scriptStatus(row.status);
      } else {
        server.scriptClose();
      }
      const std::size_t before = server.requestCount();
      if (immediate) {
        sender->sendFileDirectly("cache_1");
      } else {
        EXPECT_EQ(sender->sendByHttp("cache_1"), row.done);
        if (row.done) ::unlink((cacheDir() + "/cache_1").c_str());  // as the sender thread does
      }
      EXPECT_EQ(server.requestCount(), before + 1);
      EXPECT_EQ(cacheFiles().empty(), row.done);
      const auto warnings = log.containing("warning: the upload server refused cache_1");
      ASSERT_EQ(warnings.size(), row.warned ? 1u : 0u);
      if (row.warned) {
        EXPECT_NE(warnings[0].text.find("status " + std::to_string(row.status)), std::string::npos);
      }
      ::unlink((cacheDir() + "/cache_1").c_str());
    }
  }
}

// After a failure the next attempt waits 2 s, then twice as long after each further failure in a
// row, up to a minute; a delivery starts over at 2 s. On the manual clock: each pause is at least
// its length (an attempt never comes early) and well short of the next length.
TEST_F(DataSenderTest, TheRetryPauseGrowsWithEachFailureInARowAndStartsOverAfterADelivery) {
  using std::chrono::seconds;
  const std::vector<std::pair<int, seconds>> table = {
      {1, seconds(2)},  {2, seconds(4)},  {3, seconds(8)},  {4, seconds(16)},
      {5, seconds(32)}, {6, seconds(60)}, {7, seconds(60)}, {1000, seconds(60)}};
  for (const auto& [failures, pause] : table) {
    EXPECT_EQ(DataSender::retryPause(failures), pause) << failures << " failures";
  }

  writeMessages("cache_1", {"a"});
  writeMessages("cache_2", {"b"});
  // cache_1 fails 7 times (no reply, then server errors), then goes; cache_2 fails once.
  std::mutex m;
  std::vector<std::pair<std::string, VeskPlatform::Clock::TimePoint>> attempts;
  auto sender = makeSender([&](const DavarData::UploadRequest& request) {
    const json batch = batchOf({"POST", "", "", {}, {}, request.body});
    std::lock_guard<std::mutex> lock(m);
    const std::string id = ids(batch).at(0);
    attempts.emplace_back(id, clock->now());
    const auto tries = std::count_if(attempts.begin(), attempts.end(),
                                     [&](const auto& a) { return a.first == id; });
    DavarData::UploadResult result;
    if (id == "a" && tries == 1) return result;  // no reply
    const bool fail = id == "a" ? tries <= 7 : tries <= 1;
    result.status = fail ? 503 : 200;
    return result;
  });
  start(*sender);
  ASSERT_TRUE(advanceUntil(
      *clock, [&] { return cacheFiles().empty(); }, 200ms, 400s));
  sender->shutdown();

  std::lock_guard<std::mutex> lock(m);
  std::vector<std::string> order;
  for (const auto& a : attempts) order.push_back(a.first);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "a", "a", "a", "a", "a", "a", "a", "b", "b"}));
  ASSERT_EQ(attempts.size(), 10u);
  const std::vector<seconds> pauses = {seconds(2),  seconds(4),  seconds(8), seconds(16),
                                       seconds(32), seconds(60), seconds(60)};
  for (std::size_t i = 0; i < pauses.size(); ++i) {
    const auto gap = attempts[i + 1].second - attempts[i].second;
    EXPECT_GE(gap, pauses[i]) << "pause " << i;
    EXPECT_LT(gap, pauses[i] + seconds(2)) << "pause " << i;
  }
  // The delivery of cache_1 is followed at once by cache_2, whose failure waits 2 s again.
  EXPECT_LT(attempts[8].second - attempts[7].second, seconds(2));
  EXPECT_GE(attempts[9].second - attempts[8].second, seconds(2));
  EXPECT_LT(attempts[9].second - attempts[8].second, seconds(4));
}

// The upload server must be https, or plain http to this device: the batches carry the player's
// login token. Another address sends nothing; the file waits for settings that name one, with
// one error line; the client configuration is not asked for either.
TEST_F(DataSenderTest, UploadsGoOnlyToHttpsOrToThisDevice) {
  struct Row {
    const char* dataUrl;
    bool accepted;
  };
  const std::vector<Row> rows = {
      {"https://upload.example.com", true}, {"https://203.0.113.9:8443/base", true},
      {"http://127.0.0.1:9", true},         {"http://127.8.9.10", true},
      {"http://localhost:8080", true},      {"http://upload.example.com", false},
      {"http://203.0.113.9", false},        {"http://127.0.0.1.example.com", false},
      {"ftp://127.0.0.1", false},           {"file:///tmp/x", false},
      {"upload.example.com", false},        {"", false},
      {"http:/upload.example.com/?://127.0.0.1", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.dataUrl);
    app->writeInfo(DavarTest::info(row.dataUrl));
    LogLines log;
    std::vector<std::string> urls;
    std::mutex m;
    DavarData::UploadTransport transport = [&](const DavarData::UploadRequest& request) {
      std::lock_guard<std::mutex> lock(m);
      urls.push_back(request.url);
      return DavarData::UploadResult{200, "{}", ""};
    };
    writeMessages("cache_1", {"a"});
    auto sender = makeSender(transport);
    EXPECT_EQ(sender->sendByHttp("cache_1"), row.accepted);
    if (row.accepted) {
      ::unlink((cacheDir() + "/cache_1").c_str());  // as the sender thread does
    } else {
      EXPECT_FALSE(sender->sendByHttp("cache_1"));
    }
    writeMessages("cache_2", {"b"});
    sender->sendFileDirectly("cache_2");
    DavarData::DataCollect collector("9001", "DEV-1", "rez_aduzirer", "2.6.18", "3.1.6",
                                     {cacheDir() + "/collector", transport});
    collector.loadConfigure();
    std::lock_guard<std::mutex> lock(m);
    if (row.accepted) {
      ASSERT_EQ(urls.size(), 3u);
      EXPECT_EQ(urls[0].rfind(std::string(row.dataUrl) + "/bisdk/batchpush?appId=9001&", 0), 0u);
      EXPECT_EQ(urls[1], std::string(row.dataUrl) + "/bisdk/batchpush");
      EXPECT_EQ(urls[2], std::string(row.dataUrl) + "/bisdk/config?appID=9001");
      EXPECT_TRUE(cacheFiles().empty());
    } else {
      EXPECT_TRUE(urls.empty());
      EXPECT_EQ(cacheFiles(), (std::vector<std::string>{"cache_1", "cache_2"}));
      EXPECT_EQ(log.containing("no upload server the client may send to").size(), 1u);
    }
    collector.shutdown();
    sender.reset();
    for (const auto& name : cacheFiles()) ::unlink((cacheDir() + "/" + name).c_str());
  }
}

// The replies of the immediate upload and of the client configuration reach the system log, which
// writes a line as it is: within the bound of a logged reply whatever the reply holds. A reply of
// ill-formed UTF-8 grows threefold as written; one that fits is shown whole, unescaped.
TEST_F(DataSenderTest, TheLoggedRepliesStayWithinTheirBoundAsTheSystemLogWritesThem) {
  std::string emoji = "a";
  for (int i = 0; i < 1000; ++i) emoji += "😀";
  const struct {
    const char* what;
    std::string reply;
  } replies[] = {
      {"ill-formed bytes", std::string(3000, '\xff')},
      {"4-byte characters from an odd offset", emoji},
      {"short, with escapes", "{\"code\":\"0\",\"msg\":\"a\\\"b\nc\"}"},
  };
  for (const auto& c : replies) {
    SCOPED_TRACE(c.what);
    LogLines log;
    DavarData::UploadTransport transport = [&](const DavarData::UploadRequest&) {
      return DavarData::UploadResult{200, c.reply, ""};
    };
    writeMessages("cache_2", {"b"});
    makeSender(transport)->sendFileDirectly("cache_2");
    DavarData::DataCollect collector("9001", "DEV-1", "rez_aduzirer", "2.6.18", "3.1.6",
                                     {cacheDir() + "/collector", transport});
    collector.loadConfigure();
    collector.shutdown();
    for (const std::string lead : {"send cache_2 http ret is ...", "http config result is :"}) {
      const auto lines = log.containing(lead);
      ASSERT_EQ(lines.size(), 1u) << lead;
      const std::string& text = lines[0].text;
      const std::string shown = text.substr(text.find(lead) + lead.size());
      if (c.reply.size() < 100) {
        EXPECT_EQ(shown, c.reply);
        continue;
      }
      EXPECT_LE(shown.size(), VeskPlatform::kLoggedReplyBytes) << lead;
      EXPECT_GT(shown.size(), VeskPlatform::kLoggedReplyBytes - 4) << lead;
      const std::string mark = "… (" + std::to_string(c.reply.size()) + " bytes)";
      EXPECT_EQ(shown.compare(shown.size() - mark.size(), mark.size(), mark), 0) << lead;
    }
  }
}

}  // namespace
