#include <sys/stat.h>

#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "China/CHConfigManager.h"
#include "NetWorking/API/GetConfigResponse.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/ManualClock.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "server/RemoteConfigTestSupport.h"

using namespace VeskAPI;
using namespace std::chrono_literals;
using ConfigError = CHConfigManager::ConfigError;
using VeskPlatform::MainQueue;

namespace {

constexpr std::int64_t kHour = 3600 * 1000;

GetConfigResponse fullReply(nlohmann::json body = VeskTesting::configReplyBody(),
                            std::optional<std::string> cacheControl = "max-age=3600") {
  auto reply = GetConfigResponse::decode(body);
  EXPECT_TRUE(reply);
  reply->cacheControl = std::move(cacheControl);
  reply->lastModified = "Mon, 14 Dec 2026 08:00:00 GMT";
  reply->statusCode = 200;
  return *reply;
}

class CHConfigManagerTest : public VeskTesting::RemoteConfigTest {
 protected:
  // A record for the current app-bundle settings, expiring `expiresIn` ms from now.
  CHConfigModel cachedRecord(std::int64_t expiresIn,
                             std::optional<std::string> cacheControl = "max-age=3600") {
    auto record = *CHConfigManager::makeConfigModel(fullReply(), "1001", "7", "appkey-1001", "1.0");
    record.passportAppId = "cached-pp";
    record.cacheControl = std::move(cacheControl);
    record.cacheExpiredTime = CHConfigManager::now() + expiresIn;
    return record;
  }
  void writeCache(const CHConfigModel& record) { ASSERT_TRUE(manager.saveCache(record)); }
  // The app-bundle settings with "DaduDIDServerUrl" set to `address` (left out when absent).
  void setServer(const std::optional<std::string>& address) {
    auto info = VeskTesting::TestApp::defaultInfo();
    if (address) info["DaduDIDServerUrl"] = *address;
    app.writeInfo(info);
  }
  // One prepareRequest() of a manager of its own; its completions go to `results`.
  void startAnother(CHConfigManager& fetch) {
    fetch.completion = [this](CHConfigManager::ConfigResult r) { results.push_back(std::move(r)); };
    fetch.prepareRequest();
  }
  std::optional<CHConfigModel> readCacheFile() const {
    auto bytes = VeskPlatform::FileIO::readFile(*CHConfigManager::cacheFileURL());
    if (!bytes) return std::nullopt;
    return CHConfigModel::fromJSON(nlohmann::json::parse(*bytes));
  }
  void start() {
    manager.completion = [this](CHConfigManager::ConfigResult r) {
      results.push_back(std::move(r));
    };
    manager.prepareRequest();
  }
  int handledAttempts() const { return logCount("获取配置失败") + logCount("获取配置成功"); }
  // Runs the main queue until an attempt beyond `handledBefore` has been answered and handled.
  void finishAttempt(int handledBefore) {
    EXPECT_TRUE(pumpUntil([&] { return handledAttempts() > handledBefore || !results.empty(); }));
  }
  void finishAttempt() { finishAttempt(handledAttempts()); }
  // Moves the clock by `wait` and runs until the retry it starts has been handled. The count is
  // taken first: moving the clock runs the main queue, so a fast loopback reply can be handled
  // before advance() returns.
  void retryAfter(std::chrono::milliseconds wait) {
    const int before = handledAttempts();
    VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), wait);
    finishAttempt(before);
  }
  static int toastCount(const std::string& text) {
    int n = 0;
    for (const auto& op : VeskPlatform::ProgressHUDTesting::history()) {
      n +=
          op.kind == VeskPlatform::ProgressHUDTesting::Operation::Kind::showInfo && op.text == text;
    }
    return n;
  }

  CHConfigManager manager;
  std::vector<CHConfigManager::ConfigResult> results;
};

TEST_F(CHConfigManagerTest, FreshCacheIsServedBeforePrepareRequestReturnsWithoutARequest) {
  writeCache(cachedRecord(kHour));
  start();
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].ok());
  EXPECT_EQ(results[0].value->passportAppId, "cached-pp");
  MainQueue::shared().drain();
  EXPECT_TRUE(config.received().empty());
  EXPECT_EQ(logCount("3600秒后缓存将过期") + logCount("3599秒后缓存将过期"), 1);
  EXPECT_EQ(logCount("从缓存中加载config"), 1);
}

TEST_F(CHConfigManagerTest, AStartRemovesTemporaryCopiesOfKilledWritesAndKeepsTheCache) {
  writeCache(cachedRecord(kHour));
  const std::string path = *CHConfigManager::cacheFileURL();
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const std::string stale[] = {folder + "/.dadudidConfig.json.tmp-Q1w2E3",
                               folder + "/.dadudidConfig.json.a1B2c3"};
  for (const auto& copy : stale) {
    ASSERT_TRUE(VeskPlatform::FileIO::writeFileAtomically(copy, R"({"veskAppId":"1001"})", 0600));
  }
  start();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].value->passportAppId, "cached-pp");
  for (const auto& copy : stale) EXPECT_FALSE(std::filesystem::exists(copy)) << copy;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);
}

// Only a process killed before this one started can have left temporary copies: the first start
// of the process looks for them, a later start in the same process does not look again.
TEST_F(CHConfigManagerTest, OnlyTheFirstStartOfAProcessLooksForTemporaryCopies) {
  writeCache(cachedRecord(kHour));
  start();
  const std::string copy = std::filesystem::path(*CHConfigManager::cacheFileURL())
                               .replace_filename(".dadudidConfig.json.tmp-Z9y8X7")
                               .string();
  ASSERT_TRUE(VeskPlatform::FileIO::writeFileAtomically(copy, "{}", 0600));
  CHConfigManager second;
  startAnother(second);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[1].ok());
  EXPECT_TRUE(std::filesystem::exists(copy)) << "looked for again";
}

TEST_F(CHConfigManagerTest, ExpiryAndNoCacheDecideFreshness) {
  const std::int64_t now = CHConfigManager::now();
  struct Case {
    std::int64_t expiry;
    std::optional<std::string> cacheControl;
    bool expired;
  };
  const Case cases[] = {
      {now, "max-age=60", false},          // equal to now is still fresh
      {now - 1, "max-age=60", true},       // one millisecond earlier is not
      {now + kHour, "no-cache", true},     // the server forbade caching
      {now + kHour, std::nullopt, false},  // absent is not "no-cache"
      {now + kHour, "no-cache, max-age=60", false},
  };
  for (const auto& c : cases) {
    CHConfigModel record;
    record.cacheExpiredTime = c.expiry;
    record.cacheControl = c.cacheControl;
    EXPECT_EQ(CHConfigManager::isCacheExpired(record), c.expired)
        << c.expiry - now << " " << c.cacheControl.value_or("<none>");
  }
}

TEST_F(CHConfigManagerTest, CacheExpiredTimeReadsTheFirstMaxAgeAndSaturates) {
  const std::int64_t now = CHConfigManager::now();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::pair<std::optional<std::string>, std::int64_t> cases[] = {
      {std::nullopt, 0},
      {"no-cache", 0},
      {"max-age=3600", now + kHour},
      {"public, max-age=600", now + 600000},
      {"max-age=, max-age=5", now + 5000},
      {"MAX-AGE=600", 0},
      {"max-age=99999999999999999999", 0},    // does not fit a 64-bit integer
      {"max-age=9223372036854775807", kMax},  // fits, but not once in milliseconds
      {"max-age=9223372036854775", kMax},
  };
  for (const auto& [cacheControl, expected] : cases) {
    CHConfigModel record;
    record.cacheControl = cacheControl;
    EXPECT_EQ(CHConfigManager::cacheExpiredTime(record), expected)
        << cacheControl.value_or("<none>");
  }
}

TEST_F(CHConfigManagerTest, MakeConfigModelConvertsTextsSwitchesAndIntegers) {
  auto record = *CHConfigManager::makeConfigModel(fullReply(), "1001", "7", "appkey-1001", "1.4.0");
  EXPECT_EQ(record.veskAppId, "1001");
  EXPECT_EQ(record.veskPlanId, "7");
  EXPECT_EQ(record.veskSecretKey, "appkey-1001");
  EXPECT_EQ(record.clientVersion, "1.4.0");
  EXPECT_EQ(record.passportAppKey, "ppkey-SECRET-1001");
  EXPECT_EQ(record.shanyanAppId, "");
  EXPECT_EQ(record.cacheExpiredTime, CHConfigManager::now() + kHour);
  EXPECT_EQ(record.switchAccountDisplayTime, 3);
  EXPECT_FALSE(record.bdaSignalEnabled);
  EXPECT_TRUE(record.enableEmailRegister);

  // One member at a time: the text sent, then what the record holds.
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> text;  // absent: the key is left out
    std::function<std::int64_t(const CHConfigModel&)> read;
    std::int64_t expected;
  };
  auto toast = [](const CHConfigModel& r) { return r.toastDurationSeconds; };
  auto hang = [](const CHConfigModel& r) { return r.sentryAppHangTimeoutSeconds; };
  auto email = [](const CHConfigModel& r) -> std::int64_t { return r.enableEmailRegister; };
  auto phone = [](const CHConfigModel& r) -> std::int64_t { return r.enableBindPhone; };
  auto sentryDebug = [](const CHConfigModel& r) -> std::int64_t { return r.sentryDebugMode; };
  auto oom = [](const CHConfigModel& r) -> std::int64_t { return r.sentryOomTrackingEnabled; };
  const Case cases[] = {
      {"channelConfig", "toast_duration_seconds", std::nullopt, toast, 2},
      {"channelConfig", "toast_duration_seconds", "abc", toast, 2},
      {"channelConfig", "toast_duration_seconds", "+5", toast, 5},
      {"channelConfig", "toast_duration_seconds", " 5", toast, 2},
      {"appConfig", "sentry_app_hang_timeout_seconds", "-3", hang, -3},
      {"appConfig", "sentry_app_hang_timeout_seconds", "1.5", hang, 0},
      {"channelConfig", "enable_email_register", "TRUE", email, false},
      {"channelConfig", "enable_email_register", std::nullopt, email, false},
      {"channelConfig", "enable_bind_phone", "no", phone, true},
      {"channelConfig", "enable_bind_phone", "false", phone, false},
      {"appConfig", "sentry_debug_mode", std::nullopt, sentryDebug, true},
      {"appConfig", "sentry_oom_tracking_enabled", "true", oom, true},
      {"appConfig", "sentry_oom_tracking_enabled", "1", oom, false},
  };
  for (const auto& c : cases) {
    auto body = VeskTesting::configReplyBody();
    auto& section = body["result"][c.section];
    section.erase(c.key);
    if (c.text) section[c.key] = *c.text;
    auto made = CHConfigManager::makeConfigModel(fullReply(body), "1001", "7", "k", "1");
    ASSERT_TRUE(made);
    EXPECT_EQ(c.read(*made), c.expected) << c.key << "=" << c.text.value_or("<absent>");
  }

  GetConfigResponse noResult;
  noResult.code = "0";
  EXPECT_FALSE(CHConfigManager::makeConfigModel(noResult, "1001", "7", "k", "1"));
}

TEST_F(CHConfigManagerTest, FullReplyIsDeliveredAndCachedInAPrivateFile) {
  // A folder left world-readable by an older build is tightened when the keys are written.
  const std::string folderPath = app.rootPath() + "/Library/Caches/com.zorvit.dadudid";
  std::filesystem::create_directories(folderPath);
  ::chmod(folderPath.c_str(), 0755);
  start();
  EXPECT_TRUE(results.empty());
  finishAttempt();
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].ok());
  EXPECT_EQ(results[0].value->passportAppId, "pp-1001");
  EXPECT_EQ(results[0].value->clientVersion, "1.4.0");
  EXPECT_FALSE(config.received().at(0).hasHeader("If-Modified-Since"));

  auto cached = readCacheFile();
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->toJSON(), results[0].value->toJSON());
  const std::string path = *CHConfigManager::cacheFileURL();
  EXPECT_EQ(path, app.rootPath() + "/Library/Caches/com.zorvit.dadudid/dadudidConfig.json");
  struct stat file {
  }, folder{};
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  ASSERT_EQ(::stat(std::filesystem::path(path).parent_path().c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  // Only the record file is left in the folder: no torn temporary.
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()),
                    std::filesystem::directory_iterator()),
      1);
}

TEST_F(CHConfigManagerTest, NoCacheRepliesAreDeliveredButNotStored) {
  const std::pair<std::map<std::string, std::string>, bool> cases[] = {
      {{}, false},  // no header: "no-cache"
      {{{"Cache-Control", "no-cache"}}, false},
      {{{"Cache-Control", "no-cache, max-age=60"}}, true},  // not exactly "no-cache"
  };
  for (const auto& [headers, stored] : cases) {
    auto older = cachedRecord(-kHour);
    writeCache(older);
    config.setReply({200, VeskTesting::configReplyBody(), headers});
    results.clear();
    start();
    finishAttempt();
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].ok());
    const auto& delivered = *results[0].value;
    EXPECT_EQ(delivered.passportAppId, "pp-1001");
    EXPECT_EQ(delivered.cacheExpiredTime, stored ? CHConfigManager::now() + 60000 : 0);
    EXPECT_EQ(readCacheFile()->passportAppId, stored ? "pp-1001" : "cached-pp");
  }
}

TEST_F(CHConfigManagerTest, ExpiredCacheIsRevalidatedAndANotModifiedReplyRefreshesIt) {
  auto stale = cachedRecord(-1);
  stale.lastModified = "Sun, 13 Dec 2026 08:00:00 GMT";
  writeCache(stale);
  config.setReply({304, nullptr, {{"Cache-Control", "max-age=600"}, {"Last-Modified", "L2"}}});
  start();
  finishAttempt();

  EXPECT_EQ(config.received().at(0).header("If-Modified-Since"), "Sun, 13 Dec 2026 08:00:00 GMT");
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].ok());
  const auto& delivered = *results[0].value;
  EXPECT_EQ(delivered.passportAppId, "cached-pp") << "the cached members are kept";
  EXPECT_EQ(delivered.clientVersion, "1.0") << "app version of the fetch that produced it";
  EXPECT_EQ(delivered.cacheControl, "max-age=600");
  EXPECT_EQ(delivered.lastModified, "L2");
  EXPECT_EQ(delivered.cacheExpiredTime, CHConfigManager::now() + 600000);
  EXPECT_EQ(readCacheFile()->toJSON(), delivered.toJSON());

  // The next start is served from the refreshed cache.
  results.clear();
  start();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(config.received().size(), 1u);
}

TEST_F(CHConfigManagerTest, NotModifiedWithNoCacheIsStoredSoTheNextStartFetches) {
  writeCache(cachedRecord(kHour, "no-cache"));
  config.setReply({304, nullptr, {{"Cache-Control", "no-cache"}}});
  start();
  finishAttempt();
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].ok());
  auto cached = readCacheFile();
  EXPECT_EQ(cached->cacheControl, "no-cache");
  EXPECT_EQ(cached->cacheExpiredTime, 0);
}

TEST_F(CHConfigManagerTest, NotModifiedAfterTheCacheVanishedFailsWithCacheIsNil) {
  writeCache(cachedRecord(-1));
  config.setReply({304, nullptr, {}});
  start();
  std::filesystem::remove(*CHConfigManager::cacheFileURL());
  finishAttempt();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].error, ConfigError::cacheIsNil);
  EXPECT_STREQ(CHConfigManager::description(ConfigError::cacheIsNil), "缓存不存在");
  EXPECT_EQ(config.received().size(), 1u);
}

TEST_F(CHConfigManagerTest, ServerFailureCodesEndTheFetchAtOnceWithTheReasonShown) {
  const std::pair<const char*, ConfigError> cases[] = {
      {"-251", ConfigError::infoPlistConfigError}, {"-252", ConfigError::infoPlistConfigError},
      {"-253", ConfigError::infoPlistConfigError}, {"-1", ConfigError::signatureError},
      {"unknownError", ConfigError::initFailed},   {"42", ConfigError::initFailed},
  };
  writeCache(cachedRecord(-1));  // a usable stale cache is not used for these
  for (const auto& [code, error] : cases) {
    const std::string reason = std::string("reason ") + code;
    config.setReply({200, {{"code", code}, {"reason", reason}}, {}});
    results.clear();
    const auto sent = config.received().size();
    start();
    finishAttempt();
    MainQueue::shared().drain();
    ASSERT_EQ(results.size(), 1u) << code;
    EXPECT_EQ(results[0].error, error) << code;
    EXPECT_EQ(toastCount(reason), 1) << code;
    VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), 120s);
    EXPECT_EQ(config.received().size(), sent + 1) << "no retry for " << code;
  }
  EXPECT_STREQ(CHConfigManager::description(ConfigError::signatureError), "签名错误");
  EXPECT_STREQ(CHConfigManager::description(ConfigError::infoPlistConfigError),
               "info.plist参数错误，请检查参数配置和发布配置");
  EXPECT_STREQ(CHConfigManager::description(ConfigError::initFailed), "初始化失败");
}

TEST_F(CHConfigManagerTest, SuccessCodeWithoutResultIsInitFailed) {
  config.setReply({200, {{"code", "0"}}, {}});
  start();
  finishAttempt();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].error, ConfigError::initFailed);
}

TEST_F(CHConfigManagerTest, FailedAttemptsAreRetriedAfter2To32SecondsThenTheStaleCacheIsUsed) {
  writeCache(cachedRecord(-kHour));
  config.setReply({500, VeskTesting::configReplyBody(), {}});
  start();
  finishAttempt();
  for (int wait : {2, 4, 8, 16, 32}) {
    const auto sent = config.received().size();
    VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::seconds(wait) - 1ms);
    EXPECT_EQ(config.received().size(), sent) << "too early before the " << wait << " s retry";
    retryAfter(1ms);
    EXPECT_EQ(config.received().size(), sent + 1) << "retry after " << wait << " s";
    EXPECT_TRUE(results.empty() || wait == 32);
  }
  EXPECT_EQ(config.received().size(), 6u);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].ok());
  EXPECT_EQ(results[0].value->passportAppId, "cached-pp");
  EXPECT_EQ(logCount("2.0秒后开始第1次重试"), 1);
  EXPECT_EQ(logCount("32.0秒后开始第5次重试"), 1);
  EXPECT_EQ(logCount("重试失败，从cache中初始化"), 1);
  // Every attempt was conditional on the cached record's Last-Modified.
  for (const auto& request : config.received()) {
    EXPECT_EQ(request.header("If-Modified-Since"), "Mon, 14 Dec 2026 08:00:00 GMT");
  }
}

TEST_F(CHConfigManagerTest, WithoutACacheSixFailuresEndInRetryMaxLimit) {
  config.setReply({503, nullptr, {}});
  start();
  finishAttempt();
  for (int wait : {2, 4, 8, 16, 32}) {
    retryAfter(std::chrono::seconds(wait));
  }
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].error, ConfigError::retryMaxLimit);
  EXPECT_EQ(config.received().size(), 6u);
  EXPECT_EQ(MainQueue::shared().pendingTimers(), 0u);
}

TEST_F(CHConfigManagerTest, ARetryCanRecoverWithAFullReply) {
  // A failed first attempt of each kind: a server failure status, and a reply body beyond what a
  // request takes in (abandoned as it arrives, a failure of the exchange).
  auto oversized = VeskTesting::configReplyBody();
  oversized["padding"] = std::string(VeskPlatform::kDefaultMaxBodyBytes, 'p');
  const struct {
    const char* what;
    VeskTesting::ConfigServerReply first;
  } cases[] = {
      {"status 500", {500, nullptr, {}}},
      {"a body beyond the bound", {200, oversized, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(*CHConfigManager::cacheFileURL());  // the last case's reply
    config.setReply(c.first);
    const auto sentBefore = config.received().size();
    results.clear();
    CHConfigManager fetch;
    fetch.completion = [this](CHConfigManager::ConfigResult r) { results.push_back(std::move(r)); };
    fetch.prepareRequest();
    finishAttempt();
    EXPECT_TRUE(results.empty());  // not answered yet: retried
    config.setReply({});
    retryAfter(2s);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].ok());
    EXPECT_EQ(config.received().size() - sentBefore, 2u);
    MainQueue::shared().drain();
    EXPECT_EQ(results.size(), 1u);  // answered once
  }
}

TEST_F(CHConfigManagerTest, CacheOfOtherAppBundleSettingsOrUnreadableCountsAsMissing) {
  auto otherKey = cachedRecord(kHour);
  otherKey.veskSecretKey = "old-key";
  auto otherApp = cachedRecord(kHour);
  otherApp.veskAppId = "1000";
  auto otherPlan = cachedRecord(kHour);
  otherPlan.veskPlanId = "8";
  for (const auto& record : {otherKey, otherApp, otherPlan}) {
    writeCache(record);
    results.clear();
    start();
    finishAttempt();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].value->passportAppId, "pp-1001") << "fetched afresh";
    EXPECT_FALSE(config.received().back().hasHeader("If-Modified-Since"));
  }
  // A torn or foreign file is no cache either.
  ASSERT_TRUE(VeskPlatform::FileIO::writeFileAtomically(*CHConfigManager::cacheFileURL(),
                                                        R"({"veskAppId":"1001")", 0600));
  results.clear();
  start();
  finishAttempt();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok());
  EXPECT_EQ(logCount("缓存不存在"), 4);
}

// A cached record is the configuration of the server it came from. Once "DaduDIDServerUrl" names
// another server (a game moved from a test server to production), the cache is a miss: the start
// fetches afresh without "If-Modified-Since", and the other server's record is not even the
// fall-back after failed attempts. The same address with or without its final "/" is the same
// server; a cache file that names no server (written before the address was kept) is a miss.
TEST_F(CHConfigManagerTest, ACachedRecordServesOnlyTheServerItCameFrom) {
  const std::string cachedFor = config.server.url("/");  // http://127.0.0.1:<port>/
  std::string sameServerOtherAddress = cachedFor;
  sameServerOtherAddress.replace(sameServerOtherAddress.find("127.0.0.1"), 9, "localhost");
  const struct {
    const char* what;
    std::string address;
    bool served;
  } cases[] = {
      {"the same address", cachedFor, true},
      {"without the final slash", cachedFor.substr(0, cachedFor.size() - 1), true},
      {"another address", sameServerOtherAddress, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setServer(cachedFor);
    writeCache(cachedRecord(kHour));
    setServer(c.address);
    const auto sent = config.received().size();
    results.clear();
    CHConfigManager fetch;
    startAnother(fetch);
    if (c.served) {
      ASSERT_EQ(results.size(), 1u);
      EXPECT_EQ(results[0].value->passportAppId, "cached-pp");
      EXPECT_EQ(config.received().size(), sent);
      continue;
    }
    finishAttempt();
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].ok());
    EXPECT_EQ(results[0].value->passportAppId, "pp-1001") << "fetched afresh";
    ASSERT_EQ(config.received().size(), sent + 1);
    EXPECT_FALSE(config.received().back().hasHeader("If-Modified-Since"));
  }

  // A file of the record alone, as written before the address was kept.
  setServer(cachedFor);
  ASSERT_TRUE(VeskPlatform::FileIO::writeFileAtomically(*CHConfigManager::cacheFileURL(),
                                                        cachedRecord(kHour).toJSON().dump(), 0600));
  results.clear();
  CHConfigManager unmarked;
  startAnother(unmarked);
  EXPECT_TRUE(results.empty()) << "not served from the cache";
  finishAttempt();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].value->passportAppId, "pp-1001");

  // Every attempt fails: a stale record of another server is no fall-back.
  writeCache(cachedRecord(-kHour));
  setServer(sameServerOtherAddress);
  config.setReply({503, nullptr, {}});
  results.clear();
  CHConfigManager failing;
  startAnother(failing);
  finishAttempt();
  for (int wait : {2, 4, 8, 16, 32}) retryAfter(std::chrono::seconds(wait));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].error, ConfigError::retryMaxLimit);
}

// Tokens and purchases go to this server once the configuration is in. An address that is plain
// http to another device (or no http(s) address at all) ends the start at once with the failure
// of a bad app-bundle setting and one error line that names the setting but not the address: no
// request, and not even a fresh cache of that address is served. https to any host, plain http to
// this device and the default address are used.
TEST_F(CHConfigManagerTest, AServerAddressInPlainHttpToAnotherDeviceIsRefusedBeforeAnyRequest) {
  std::string loopbackByName = config.server.url("/");
  loopbackByName.replace(loopbackByName.find("127.0.0.1"), 9, "localhost");
  const struct {
    std::optional<std::string> address;  // absent: the setting is left out
    bool accepted;
  } cases[] = {
      {"https://sdk.example.com/", true},
      {loopbackByName, true},
      {"http://127.8.9.10:8080", true},
      {std::nullopt, true},
      {"http://sdk.example.com/", false},
      {"http://203.0.113.9:8080/", false},
      {"http://127.0.0.1.example.com/", false},
      {"http:/sdk.example.com/://127.0.0.1/", false},
      {"HTTP://sdk.example.com", false},
      {"ftp://127.0.0.1/", false},
      {"sdk.example.com", false},
  };
  int refused = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address.value_or("<absent>"));
    setServer(c.address);
    writeCache(cachedRecord(kHour));  // fresh, and of this very address
    results.clear();
    CHConfigManager fetch;
    startAnother(fetch);
    ASSERT_EQ(results.size(), 1u) << "answered before prepareRequest() returned";
    if (c.accepted) {
      ASSERT_TRUE(results[0].ok());
      EXPECT_EQ(results[0].value->passportAppId, "cached-pp");
    } else {
      ++refused;
      EXPECT_EQ(results[0].error, ConfigError::infoPlistConfigError);
    }
    EXPECT_EQ(logCount("DaduDIDServerUrl"), refused);
    if (c.address) {
      EXPECT_EQ(logCount(*c.address), 0) << "the address itself is not logged";
    }
  }
  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), 120s);
  EXPECT_TRUE(config.received().empty());
}

TEST_F(CHConfigManagerTest, APlanIdThatIsNotAnIntegerFailsAtOnceWithoutRetrying) {
  auto info = VeskTesting::TestApp::defaultInfo();
  info["DaduDIDServerUrl"] = config.server.url("/");
  info["DaduDIDPlanId"] = "seven";
  app.writeInfo(info);
  start();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].error, ConfigError::infoPlistConfigError);
  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), 120s);
  EXPECT_TRUE(config.received().empty());
}

TEST_F(CHConfigManagerTest, ADestroyedManagerDropsItsPendingRetry) {
  config.setReply({500, nullptr, {}});
  {
    CHConfigManager shortLived;
    int calls = 0;
    shortLived.completion = [&](CHConfigManager::ConfigResult) { ++calls; };
    shortLived.prepareRequest();
    EXPECT_TRUE(pumpUntil([&] { return logCount("秒后开始第1次重试") == 1; }));
  }
  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), 120s);
  EXPECT_EQ(config.received().size(), 1u);
}

}  // namespace
