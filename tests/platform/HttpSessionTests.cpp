#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/HttpTestServer.h"
#include "platform/foundation/MainQueue.h"
#include "platform/network/HTTPSession.h"
#include "platform/network/JSONReply.h"
#include "platform/network/URLEncoding.h"
#include "support/TestApp.h"
#include <arpa/inet.h>
#include <netinet/in.h>

using namespace VeskPlatform;
using namespace std::chrono_literals;
using VeskTesting::HttpTestServer;

namespace {

// Sends one request and runs the main queue until its completion has run; checks that it ran once
// and on the main thread.
struct Exchange {
  std::shared_ptr<std::vector<HTTPResponse>> responses =
      std::make_shared<std::vector<HTTPResponse>>();
  std::shared_ptr<std::atomic<int>> offMain = std::make_shared<std::atomic<int>>(0);

  HTTPSession::Completion completion() {
    return [responses = responses, offMain = offMain](const HTTPResponse& r) {
      if (!MainQueue::shared().isMainThread()) ++*offMain;
      responses->push_back(r);
    };
  }
  // The bound only ends a failing test: a sanitizer build on a busy machine takes many seconds to
  // take in and parse a reply of several MiB.
  bool wait(std::size_t count = 1, std::chrono::milliseconds timeout = 60s) {
    return MainQueue::shared().runUntil([&] { return responses->size() >= count; }, timeout);
  }
};

// A meeting point of a test and the server's handler threads. A handler may still be leaving it
// after the test body has returned, so both hold it by shared_ptr; the test's Release guard opens
// it on every way out of the body, so that no handler waits past the test.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  bool released = false;

  void arrive() {
    std::lock_guard<std::mutex> lock(m);
    ++arrived;
    cv.notify_all();
  }
  bool waitForArrivals(int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, timeout, [&] { return arrived >= count; });
  }
  // True when released (rather than timed out).
  bool waitForRelease(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, timeout, [&] { return released; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    released = true;
    cv.notify_all();
  }

  struct Release {
    std::shared_ptr<Gate> gate;
    ~Release() { gate->release(); }
  };
};

HTTPResponse send(HTTPSession& session, HTTPRequest request) {
  Exchange exchange;
  session.request(std::move(request), exchange.completion());
  EXPECT_TRUE(exchange.wait());
  EXPECT_EQ(*exchange.offMain, 0);
  return exchange.responses->empty() ? HTTPResponse{} : exchange.responses->front();
}

}  // namespace

class HttpSessionTest : public VeskTesting::AppTest {
 protected:
  HttpTestServer server;
};

TEST_F(HttpSessionTest, RequestHeadersWinOverSessionDefaultsWhateverTheirCase) {
  HTTPSession session({60s, {{"User-Agent", "default-agent"}, {"X-Default", "kept"}}});
  HTTPRequest request;
  request.url = server.url("/h");
  request.headers.set("user-agent", "request-agent");

  auto response = send(session, request);
  ASSERT_TRUE(response.succeeded()) << response.error->description;
  auto got = server.received().at(0);
  EXPECT_EQ(got.header("User-Agent"), "request-agent");
  EXPECT_EQ(got.headers.count("User-Agent"), 1u);
  EXPECT_EQ(got.header("X-Default"), "kept");
}

// The loopback server library drops empty header fields, so this one reads the raw request.
TEST_F(HttpSessionTest, HeaderWithAnEmptyValueIsSentAndPostWithoutBodyHasNoContentType) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string raw;
  std::thread peer([&] {
    int c = accept(listener, nullptr, nullptr);
    char buf[4096];
    while (raw.find("\r\n\r\n") == std::string::npos) {
      auto n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      raw.append(buf, static_cast<std::size_t>(n));
    }
    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send(c, reply, sizeof reply - 1, 0);
    close(c);
  });
  HTTPSession session;
  HTTPRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/raw";
  request.method = HTTPMethod::post;
  request.headers.set("If-Modified-Since", "");
  auto response = send(session, request);
  peer.join();
  close(listener);
  EXPECT_TRUE(response.succeeded());
  EXPECT_NE(raw.find("\r\nIf-Modified-Since:\r\n"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("Content-Type"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("Expect"), std::string::npos) << raw;
}

TEST_F(HttpSessionTest, ParametersTravelInQueryFormOrJsonWithKeysInAscendingOrder) {
  const nlohmann::json params = {{"zeta", "a b&c"}, {"alpha", 2}, {"mid", true}};
  struct Case {
    const char* name;
    HTTPMethod method;
    ParameterEncoding encoding;
    std::optional<std::string> rawBody;
    const char* contentType;  // on the request, "" for none
    const char* expectedTarget;
    const char* expectedBody;
    const char* expectedContentType;
  } cases[] = {
      {"get query", HTTPMethod::get, ParameterEncoding::methodDependent, std::nullopt, "",
       "/p?x=1&alpha=2&mid=1&zeta=a%20b%26c", "", ""},
      {"post form", HTTPMethod::post, ParameterEncoding::methodDependent, std::nullopt, "",
       "/p?x=1", "alpha=2&mid=1&zeta=a%20b%26c",
       "application/x-www-form-urlencoded; charset=utf-8"},
      {"post query", HTTPMethod::post, ParameterEncoding::query, std::nullopt, "",
       "/p?x=1&alpha=2&mid=1&zeta=a%20b%26c", "", ""},
      {"post json", HTTPMethod::post, ParameterEncoding::json, std::nullopt, "", "/p?x=1",
       R"({"alpha":2,"mid":true,"zeta":"a b&c"})", "application/json"},
      {"form keeps the caller's type", HTTPMethod::post, ParameterEncoding::form, std::nullopt,
       "application/x-www-form-urlencoded", "/p?x=1", "alpha=2&mid=1&zeta=a%20b%26c",
       "application/x-www-form-urlencoded"},
      {"raw body wins over body parameters", HTTPMethod::post, ParameterEncoding::form,
       std::string("\x01raw\xff"), "application/octet-stream", "/p?x=1", "\x01raw\xff",
       "application/octet-stream"},
  };
  HTTPSession session;
  for (const auto& c : cases) {
    HTTPRequest request;
    request.url = server.url("/p?x=1");
    request.method = c.method;
    request.parameters = params;
    request.encoding = c.encoding;
    request.body = c.rawBody;
    if (*c.contentType) request.headers.set("Content-Type", c.contentType);
    auto before = server.received().size();
    auto response = send(session, request);
    ASSERT_TRUE(response.succeeded()) << c.name;
    auto got = server.received().at(before);
    EXPECT_EQ(got.method, c.method == HTTPMethod::get ? "GET" : "POST") << c.name;
    EXPECT_EQ(got.target, c.expectedTarget) << c.name;
    EXPECT_EQ(got.body, c.expectedBody) << c.name;
    EXPECT_EQ(got.header("Content-Type"), c.expectedContentType) << c.name;
  }
}

TEST(URLEncodingTest, FormEncodingSortsKeysAndEscapesReservedCharacters) {
  struct Case {
    nlohmann::json params;
    const char* expected;
  } cases[] = {
      {nlohmann::json::object(), ""},
      {{{"b", "1"}, {"B", "2"}, {"a", "x/y?z"}}, "B=2&a=x/y?z&b=1"},
      {{{"k", "=+;,:@#[]!$'()*"}}, "k=%3D%2B%3B%2C%3A%40%23%5B%5D%21%24%27%28%29%2A"},
      {{{"name", "网"}, {"f", 1.5}, {"n", -3}, {"off", false}, {"nil", nullptr}},
       "f=1.5&n=-3&name=%E7%BD%91&nil=&off=0"},
      {{{"list", {1, "two"}}, {"obj", {{"in", "v"}}}}, "list%5B%5D=1&list%5B%5D=two&obj%5Bin%5D=v"},
      {nlohmann::json::array({1, 2}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(formEncode(c.params), c.expected) << c.params.dump();
}

TEST_F(HttpSessionTest, StatusRangeAndJsonReadingDecideTheOutcomeAndKeepTheReply) {
  struct Case {
    int status;
    std::string body;
    std::optional<StatusRange> accepted;
    bool parseJSON;
    std::optional<HTTPError::Kind> error;
    std::optional<nlohmann::json> json;
  } cases[] = {
      {200, R"({"a":1})", StatusRange{}, true, std::nullopt, nlohmann::json{{"a", 1}}},
      {200, "[]", StatusRange{}, true, std::nullopt, nlohmann::json::array()},
      {200, "7", StatusRange{}, true, std::nullopt, nlohmann::json(7)},
      {204, "", StatusRange{}, true, std::nullopt, nlohmann::json()},
      {200, "", StatusRange{}, true, HTTPError::Kind::responseNotJSON, std::nullopt},
      {200, "<html>", StatusRange{}, true, HTTPError::Kind::responseNotJSON, std::nullopt},
      // Nested deeper than any real reply: unreadable, so no later walk over it can run deep.
      {200, std::string(300, '[') + std::string(300, ']'), StatusRange{}, true,
       HTTPError::Kind::responseNotJSON, std::nullopt},
      {500, R"({"a":1})", StatusRange{}, true, HTTPError::Kind::unacceptableStatus, std::nullopt},
      {304, "", StatusRange{}, true, HTTPError::Kind::unacceptableStatus, std::nullopt},
      {500, "<html>", std::nullopt, false, std::nullopt, std::nullopt},
  };
  server.setHandler([](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.get_param_value("status"));
    res.set_header("Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT");
    res.set_header("cache-control", "max-age=60");
    if (req.has_param("body") && !req.get_param_value("body").empty()) {
      res.set_content(req.get_param_value("body"), "application/json");
    }
  });
  HTTPSession session;
  for (const auto& c : cases) {
    std::string label = std::to_string(c.status) + " " + c.body;
    HTTPRequest request;
    request.url = server.url("/s");
    request.parameters = {{"status", c.status}, {"body", c.body}};
    request.acceptableStatus = c.accepted;
    request.parseJSON = c.parseJSON;
    auto response = send(session, request);
    ASSERT_TRUE(response.statusCode) << label;
    EXPECT_EQ(*response.statusCode, c.status) << label;
    EXPECT_EQ(response.error ? std::optional(response.error->kind) : std::nullopt, c.error)
        << label;
    EXPECT_EQ(response.json, c.json) << label;
    EXPECT_EQ(response.body, c.status == 304 ? "" : c.body) << label;
    // Reply fields are kept on failures too and read without regard to case.
    EXPECT_EQ(response.headers.value("last-modified"), "Wed, 21 Oct 2015 07:28:00 GMT") << label;
    EXPECT_EQ(response.headers.value("Cache-Control"), "max-age=60") << label;
  }
}

TEST_F(HttpSessionTest, BadAddressOrHeaderFailsLaterOnTheMainQueueWithoutSending) {
  struct Case {
    std::string url;
    HTTPHeaders headers;
    HTTPError::Kind kind;
  } cases[] = {
      {"", {}, HTTPError::Kind::invalidURL},
      {"not an address", {}, HTTPError::Kind::invalidURL},
      {"/relative/path", {}, HTTPError::Kind::invalidURL},
      {"ftp://127.0.0.1/file", {}, HTTPError::Kind::invalidURL},
      {"file:///etc/passwd", {}, HTTPError::Kind::invalidURL},
      {server.url("/a b"), {}, HTTPError::Kind::invalidURL},
      {server.url("/a") + std::string("\0/b", 3), {}, HTTPError::Kind::invalidURL},
      {server.url("/a\r\nX: y"), {}, HTTPError::Kind::invalidURL},
      {server.url("/h"), {{"X-Injected", "a\r\nHost: evil"}}, HTTPError::Kind::invalidHeader},
      {server.url("/h"), {{"Bad Name:", "v"}}, HTTPError::Kind::invalidHeader},
  };
  HTTPSession session;
  for (const auto& c : cases) {
    Exchange exchange;
    HTTPRequest request;
    request.url = c.url + "?token=secret";
    request.headers = c.headers;
    session.request(request, exchange.completion());
    EXPECT_TRUE(exchange.responses->empty()) << "completed inside request(): " << c.url;
    ASSERT_TRUE(exchange.wait()) << c.url;
    const auto& response = exchange.responses->front();
    ASSERT_TRUE(response.error) << c.url;
    EXPECT_EQ(response.error->kind, c.kind) << c.url;
    EXPECT_FALSE(response.statusCode) << c.url;
    EXPECT_EQ(response.error->description.find("secret"), std::string::npos);
  }
  EXPECT_TRUE(server.received().empty());
}

// A loopback peer that reads each request's head and then never answers ("/stall") or sends a
// reply's head and two bytes of its body every half second ("/trickle"), one connection at a time,
// until the client hangs up. Plain sockets, so that no server library holds state while it stalls.
class SlowPeer {
 public:
  SlowPeer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "no loopback port";
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SlowPeer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  SlowPeer(const SlowPeer&) = delete;
  SlowPeer& operator=(const SlowPeer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) continue;
      const int c = accept(listener_, nullptr, nullptr);
      if (c < 0) continue;
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const auto n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      const bool trickle = head.find(" /trickle ") != std::string::npos;
      const std::string replyHead = "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n";
      bool open = !trickle || send(c, replyHead.data(), replyHead.size(), MSG_NOSIGNAL) > 0;
      // Reads whatever the client still sends (a body) until it hangs up.
      while (open && !stop_) {
        pollfd peer{c, POLLIN, 0};
        if (poll(&peer, 1, 500) > 0) {
          open = recv(c, buf, sizeof buf, 0) > 0;
        } else if (trickle) {
          open = send(c, "  ", 2, MSG_NOSIGNAL) == 2;
        }
      }
      close(c);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A redirect is followed to https, and to plain http only from this device to this device, so a
// request (its body and tokens with it) is never re-sent in clear to another device. The names
// under ".localhost" are no loopback host by the rule, yet curl reaches this test server under
// them: a redirect that were followed would show at "/landed". A "Location" on a reply that is no
// redirect is only a header.
TEST_F(HttpSessionTest, PlainHttpRedirectsAreFollowedOnlyFromThisDeviceToThisDevice) {
  // This server's address under another host name.
  auto at = [this](const std::string& host, const std::string& path) {
    std::string url = server.url(path);
    return url.replace(url.find("127.0.0.1"), 9, host);
  };
  const struct {
    std::string from;
    int status;
    std::string location;
    bool followed;
  } cases[] = {
      {server.url("/go"), 307, at("localhost", "/landed"), true},
      {server.url("/go"), 308, "/landed", true},
      {at("origin.localhost", "/go"), 307, server.url("/landed"), false},
      {server.url("/go"), 307, at("elsewhere.localhost", "/landed"), false},
      {server.url("/go"), 302, at("elsewhere.localhost", "/landed"), false},
      {server.url("/go"), 308,
       "http:/" + at("elsewhere.localhost", "/://127.0.0.1/landed").substr(7), false},
      {server.url("/go"), 201, at("elsewhere.localhost", "/landed"), false},
  };
  HTTPSession session;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " " + std::to_string(c.status) + " " + c.location);
    server.setHandler([&c](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/go") {
        res.status = c.status;
        res.set_header("Location", c.location);
      }
      res.set_content("{}", "application/json");
    });
    const auto before = server.received().size();
    HTTPRequest request;
    request.method = HTTPMethod::post;
    request.url = c.from;
    request.body = "token=secret";
    const auto response = send(session, request);

    auto got = server.received();
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_FALSE(got.empty()) << "the first address was not reached";
    EXPECT_EQ(got[0].path, "/go");
    if (c.followed) {
      ASSERT_TRUE(response.succeeded()) << response.error->description;
      EXPECT_EQ(response.statusCode, 200);
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[1].path, "/landed");
      EXPECT_EQ(got[1].body, "token=secret") << "307 and 308 send the body again";
    } else if (c.status == 201) {
      ASSERT_TRUE(response.succeeded()) << response.error->description;
      EXPECT_EQ(response.statusCode, 201);
      EXPECT_EQ(got.size(), 1u);
    } else {
      ASSERT_TRUE(response.error);
      EXPECT_EQ(response.error->kind, HTTPError::Kind::transport);
      EXPECT_FALSE(response.statusCode);
      EXPECT_EQ(got.size(), 1u) << "the redirect's target was asked";
      EXPECT_EQ(response.error->description.find("localhost"), std::string::npos);
    }
  }
}

TEST_F(HttpSessionTest, AStalledOrTricklingServerFailsTheRequestWithinItsTimeout) {
  SlowPeer peer;
  struct Case {
    const char* path;
    HTTPMethod method;
    std::chrono::milliseconds sessionTimeout;
    std::optional<std::chrono::milliseconds> requestTimeout;
  };
  const Case cases[] = {
      {"/stall", HTTPMethod::get, 600ms, std::nullopt},
      {"/stall", HTTPMethod::post, 600ms, std::nullopt},  // a sent body does not extend it
      {"/trickle", HTTPMethod::get, 600ms, std::nullopt},
      {"/trickle", HTTPMethod::post, 60s, 600ms},  // the request's own time-out wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.method == HTTPMethod::post ? " POST" : " GET"));
    HTTPSession session({c.sessionTimeout, {}});
    HTTPRequest request;
    request.url = peer.url(c.path);
    request.method = c.method;
    request.timeout = c.requestTimeout;
    if (c.method == HTTPMethod::post) request.body = std::string(64 * 1024, 'x');
    const auto started = std::chrono::steady_clock::now();
    const auto response = send(session, request);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->kind, HTTPError::Kind::timedOut);
    EXPECT_EQ(response.error->description, "The request timed out.");
    EXPECT_GE(took, 550ms);
    EXPECT_LT(took, 3s);  // slack for a loaded machine; a trickled reply would take minutes
  }
}

TEST(HttpSessionReuseTest, SequentialRequestsShareOneConnectionAndConcurrentOnesRunTogether) {
  VeskTesting::TestApp app;
  HttpTestServer server(/*keepAlive=*/true);
  {
    HTTPSession session;
    HTTPRequest request;
    request.url = server.url("/one");
    ASSERT_TRUE(send(session, request).succeeded());
    request.url = server.url("/two");
    ASSERT_TRUE(send(session, request).succeeded());
    auto got = server.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].remotePort, got[1].remotePort);

    // Three requests that the server answers only once all three have arrived.
    auto gate = std::make_shared<Gate>();
    server.setHandler([gate](const httplib::Request&, httplib::Response& res) {
      gate->arrive();
      const bool all = gate->waitForArrivals(3, 5s);
      res.set_content(all ? "{}" : "late", "application/json");
    });
    Exchange exchange;
    for (int i = 0; i < 3; ++i) {
      HTTPRequest r;
      r.url = server.url("/together");
      r.parseJSON = true;
      session.request(r, exchange.completion());
    }
    ASSERT_TRUE(exchange.wait(3));
    for (const auto& response : *exchange.responses) EXPECT_TRUE(response.succeeded());
    EXPECT_EQ(*exchange.offMain, 0);
  }  // the session closes its connections before the server stops
}

// The worker keeps the handles of finished transfers for the next ones: nothing of one request
// (method, address, body, header fields, reply bound) may reach the request after it.
TEST(HttpSessionReuseTest, ARequestCarriesNothingOfTheRequestsBeforeIt) {
  VeskTesting::TestApp app;
  HttpTestServer server(/*keepAlive=*/true);
  server.setHandler([](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(req.path == "/big" ? 2000 : 2, 'r'), "text/plain");
  });
  struct Case {
    const char* name;
    HTTPMethod method;
    const char* path;
    std::optional<std::string> body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::size_t> bound;
    // What the server must see: method, target, body, X-Trace, Content-Type, Content-Length.
    const char* sentMethod;
    const char* sentBody;
    const char* trace;
    const char* contentType;
    const char* contentLength;
    bool fails;  // the reply is beyond the request's bound
  };
  const std::vector<Case> cases = {
      {"post with body and fields",
       HTTPMethod::post,
       "/a?q=1",
       std::string("first body"),
       {{"X-Trace", "one"}, {"Content-Type", "text/plain"}},
       10,
       "POST",
       "first body",
       "one",
       "text/plain",
       "10",
       false},
      {"get after post",
       HTTPMethod::get,
       "/big",
       std::nullopt,
       {},
       std::nullopt,
       "GET",
       "",
       "",
       "",
       "",
       false},
      {"post without body",
       HTTPMethod::post,
       "/c",
       std::nullopt,
       {{"X-Trace", "three"}},
       1,
       "POST",
       "",
       "three",
       "",
       "0",
       true},
      {"get with a bound after a failed one",
       HTTPMethod::get,
       "/d",
       std::nullopt,
       {},
       2,
       "GET",
       "",
       "",
       "",
       "",
       false},
      {"post with a shorter body",
       HTTPMethod::post,
       "/e",
       std::string("x"),
       {},
       std::nullopt,
       "POST",
       "x",
       "",
       "",
       "1",
       false},
      {"last get",
       HTTPMethod::get,
       "/big",
       std::nullopt,
       {},
       std::nullopt,
       "GET",
       "",
       "",
       "",
       "",
       false},
  };
  {
    HTTPSession session;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      HTTPRequest request;
      request.url = server.url(c.path);
      request.method = c.method;
      request.body = c.body;
      for (const auto& field : c.headers) request.headers.set(field.first, field.second);
      request.maxBodyBytes = c.bound;
      auto before = server.received().size();
      auto response = send(session, request);
      EXPECT_EQ(response.succeeded(), !c.fails);
      if (!c.fails) {
        EXPECT_EQ(response.body.size(), std::string(c.path) == "/big" ? 2000u : 2u);
      }
      auto all = server.received();
      ASSERT_EQ(all.size(), before + 1);
      const auto& got = all.back();
      EXPECT_EQ(got.method, c.sentMethod);
      EXPECT_EQ(got.target, c.path);
      EXPECT_EQ(got.body, c.sentBody);
      EXPECT_EQ(got.header("X-Trace"), c.trace);
      EXPECT_EQ(got.header("Content-Type"), c.contentType);
      EXPECT_EQ(got.header("Content-Length"), c.contentLength);
      EXPECT_FALSE(got.hasHeader("Expect"));
    }
  }  // the session closes its connections before the server stops
}

TEST_F(HttpSessionTest, DestroyingTheSessionCompletesInFlightRequestsOnceAsCancelled) {
  auto gate = std::make_shared<Gate>();
  Gate::Release release{gate};
  server.setHandler([gate](const httplib::Request&, httplib::Response& res) {
    gate->arrive();
    gate->waitForRelease(10s);
    res.set_content("{}", "application/json");
  });
  Exchange exchange;
  {
    HTTPSession session;
    HTTPRequest request;
    request.url = server.url("/slow");
    session.request(request, exchange.completion());
    ASSERT_TRUE(gate->waitForArrivals(1, 5s));
  }
  gate->release();
  ASSERT_TRUE(exchange.wait());
  MainQueue::shared().drain();
  ASSERT_EQ(exchange.responses->size(), 1u);
  ASSERT_TRUE(exchange.responses->front().error);
  EXPECT_EQ(exchange.responses->front().error->kind, HTTPError::Kind::cancelled);
  EXPECT_EQ(*exchange.offMain, 0);
}

// A session made at start-up and not used costs nothing but itself: no descriptors (the transfer
// handle's wake-up pair), no thread; its first request makes them and is answered.
TEST_F(HttpSessionTest, ASessionOpensNothingUntilItsFirstRequest) {
  // The test server runs in this process and may close a descriptor of its own at any moment, so
  // the check is that no descriptor appears, not that the count stays equal.
  const auto openDescriptors = [] {
    std::set<int> open;
    for (int fd = 0; fd < 4096; ++fd) {
      if (::fcntl(fd, F_GETFD) != -1) open.insert(fd);
    }
    return open;
  };
  const auto nothingNewSince = [&](const std::set<int>& before) {
    const auto now = openDescriptors();
    return std::includes(before.begin(), before.end(), now.begin(), now.end());
  };
  const auto before = openDescriptors();
  {
    HTTPSession unused({60s, {}});
    EXPECT_TRUE(nothingNewSince(before));
  }
  EXPECT_TRUE(nothingNewSince(before));

  auto session = std::make_unique<HTTPSession>(HTTPSessionConfiguration{60s, {}});
  EXPECT_TRUE(nothingNewSince(before));
  HTTPRequest request;
  request.url = server.url("/first");
  auto response = send(*session, request);
  ASSERT_TRUE(response.succeeded()) << response.error->description;
  EXPECT_FALSE(nothingNewSince(before));
  session.reset();
}

namespace {

TEST_F(HttpSessionTest, AReplyBodyBeyondTheRequestsBoundFailsTheRequest) {
  server.setHandler([](const httplib::Request& req, httplib::Response& res) {
    const std::size_t size = std::stoul(req.get_param_value("size"));
    if (req.has_param("chunked")) {
      // No length announced: the bound is found while the body arrives.
      res.set_chunked_content_provider(
          "application/octet-stream", [size](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= size) {
              sink.done();
              return true;
            }
            const std::string part(std::min<std::size_t>(size - offset, 4096), 'b');
            return sink.write(part.data(), part.size());
          });
    } else {
      res.set_content(std::string(size, 'b'), "application/octet-stream");
    }
  });
  HTTPSession session;
  struct Case {
    std::string query;
    std::optional<std::size_t> bound;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"?size=100000", 100000, false},
      {"?size=100001", 100000, true},
      {"?size=100000&chunked=1", 100000, false},
      {"?size=300000&chunked=1", 100000, true},
      {"?size=0", 0, false},
      {"?size=1", 0, true},
      {"?size=300000", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    HTTPRequest request;
    request.url = server.url("/body" + c.query);
    request.maxBodyBytes = c.bound;
    const auto response = send(session, request);
    if (c.fails) {
      ASSERT_TRUE(response.error);
      EXPECT_EQ(response.error->kind, HTTPError::Kind::transport);
      EXPECT_EQ(response.error->description, "The response body is larger than allowed.");
      EXPECT_TRUE(response.body.empty());
    } else {
      EXPECT_FALSE(response.error);
      EXPECT_EQ(response.body, std::string(std::stoul(c.query.substr(6)), 'b'));
    }
  }
}

}  // namespace

namespace {

// A server that streams a JSON text of a given size in pieces (no length announced) and notes
// whether it got to the end or the client went away before.
struct StreamedReplies {
  std::mutex m;
  std::condition_variable cv;
  int finished = 0;   // replies sent whole
  int abandoned = 0;  // replies whose connection the client closed before the end

  void handle(const httplib::Request& req, httplib::Response& res,
              const std::shared_ptr<StreamedReplies>& self) {
    const std::size_t size = std::stoul(req.get_param_value("size"));
    res.set_chunked_content_provider(
        "application/json", [self, size](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= size) {
            sink.done();
            self->note(true);
            return true;
          }
          // A JSON text of exactly `size` bytes: a quoted string.
          std::string part(std::min<std::size_t>(size - offset, 64 * 1024), 'j');
          if (offset == 0) part.front() = '"';
          if (offset + part.size() == size) part.back() = '"';
          if (!sink.write(part.data(), part.size())) {
            self->note(false);
            return false;
          }
          return true;
        });
  }
  void note(bool whole) {
    std::lock_guard<std::mutex> lock(m);
    ++(whole ? finished : abandoned);
    cv.notify_all();
  }
  // Waits (without a time limit of its own) until `count` replies have ended either way.
  void waitForEnds(int count) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return finished + abandoned >= count; });
  }
};

TEST_F(HttpSessionTest, EveryReplyHasABoundAndAReplyBeyondItIsAbandonedAsItArrives) {
  auto streamed = std::make_shared<StreamedReplies>();
  server.setHandler([streamed](const httplib::Request& req, httplib::Response& res) {
    streamed->handle(req, res, streamed);
  });
  HTTPSession session;
  struct Case {
    std::size_t size;
    std::optional<std::size_t> bound;  // the request's own; absent: the default bound
    bool fails;
    // Whether the server must have seen the client go before the end: when the reply is far
    // larger than what the sockets' buffers take in on the server's behalf.
    bool abandoned;
  };
  const std::size_t MiB = 1024 * 1024;
  const std::vector<Case> cases = {
      {kDefaultMaxBodyBytes, std::nullopt, false, false},
      {kDefaultMaxBodyBytes + 1, std::nullopt, true, false},
      {64 * MiB, std::nullopt, true, true},
      {6 * MiB, 8 * MiB, false, false},  // a bound of its own
  };
  int ended = 0;
  int abandonedBefore = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes");
    HTTPRequest request;
    request.url = server.url("/stream?size=" + std::to_string(c.size));
    request.parseJSON = true;
    request.maxBodyBytes = c.bound;
    Exchange exchange;
    session.request(request, exchange.completion());
    ASSERT_TRUE(exchange.wait());
    MainQueue::shared().drain();
    ASSERT_EQ(exchange.responses->size(), 1u);  // answered once
    const auto& response = exchange.responses->front();
    // The server's side of it: sent whole, or left by the client before the end.
    streamed->waitForEnds(++ended);
    std::lock_guard<std::mutex> lock(streamed->m);
    if (c.fails) {
      ASSERT_TRUE(response.error);
      EXPECT_EQ(response.error->kind, HTTPError::Kind::transport);
      EXPECT_EQ(response.error->description, "The response body is larger than allowed.");
      EXPECT_TRUE(response.body.empty());
      EXPECT_FALSE(response.json);
      if (c.abandoned) {
        EXPECT_EQ(streamed->abandoned - abandonedBefore, 1);
      }
    } else {
      ASSERT_FALSE(response.error) << response.error->description;
      ASSERT_TRUE(response.json);
      EXPECT_EQ(response.json->get<std::string>().size(), c.size - 2);
      EXPECT_EQ(streamed->abandoned - abandonedBefore, 0);
    }
    abandonedBefore = streamed->abandoned;
  }
}

// The reading of a reply's JSON body counts in the request's time: `now` answers from a list of
// times, one per look at the clock (the last one repeated).
TEST(JSONReplyTest, AReplyReadWhenTheTimeIsUpFailsAsTimedOut) {
  using Steady = std::chrono::steady_clock;
  const Steady::time_point deadline{std::chrono::seconds(1000)};
  struct Case {
    const char* what;
    std::vector<std::chrono::milliseconds> times;  // relative to the deadline
    int status;
    std::string body;
    std::optional<HTTPError::Kind> failure;
  };
  const Case cases[] = {
      {"arrived and read in time", {-5ms, -1ms}, 200, "{\"a\":1}", std::nullopt},
      {"read just at the deadline", {-1ms, 0ms}, 200, "{\"a\":1}", std::nullopt},
      {"arrived when the time was up", {0ms}, 200, "{\"a\":1}", HTTPError::Kind::timedOut},
      {"reading ended after the time", {-1ms, 1ms}, 200, "{\"a\":1}", HTTPError::Kind::timedOut},
      {"not JSON, in time", {-5ms, -1ms}, 200, "{", HTTPError::Kind::responseNotJSON},
      {"not JSON, too late", {-5ms, 1ms}, 200, "{", HTTPError::Kind::timedOut},
      {"no content, in time", {-5ms}, 204, "", std::nullopt},
      {"no content, too late", {0ms}, 204, "", HTTPError::Kind::timedOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t looks = 0;
    auto now = [&] { return deadline + c.times[std::min(looks++, c.times.size() - 1)]; };
    HTTPResponse response;
    response.statusCode = c.status;
    response.body = c.body;
    readJSONReply(response, deadline, now);
    if (!c.failure) {
      ASSERT_FALSE(response.error) << response.error->description;
      ASSERT_TRUE(response.json);
      const nlohmann::json expected =
          c.status == 204 ? nlohmann::json() : nlohmann::json::object({{"a", 1}});
      EXPECT_EQ(*response.json, expected);
      continue;
    }
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->kind, *c.failure);
    EXPECT_FALSE(response.json);
    if (*c.failure == HTTPError::Kind::timedOut) {
      EXPECT_EQ(response.error->description, "The request timed out.");
      EXPECT_FALSE(response.statusCode);  // no reply, as for a transfer that ran out of time
      EXPECT_TRUE(response.body.empty());
    }
  }
}

}  // namespace
