// Which requests of a session go through the proxy the environment names: none to this device's
// loopback host, whatever form its address takes; every other as libcurl decides from the
// environment (the proxy variables, and no_proxy).
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/MainQueue.h"
#include "platform/network/HTTPSession.h"
#include "support/ProxyListener.h"
#include "support/TestApp.h"

using namespace VeskPlatform;
using namespace std::chrono_literals;
using VeskTesting::ProxyEnvironment;
using VeskTesting::RecordingListener;

namespace {

// `text` with "{v4}" and "{v6}" replaced by the two servers' ports.
std::string withPorts(std::string text, int v4, int v6) {
  for (const auto& [mark, port] : {std::pair<std::string, int>{"{v4}", v4}, {"{v6}", v6}}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
      text.replace(at, mark.size(), std::to_string(port));
  }
  return text;
}

}  // namespace

TEST(HttpSessionProxy, RequestsToThisDeviceTakeNoProxyAndOthersTheEnvironments) {
  VeskTesting::TestApp app;
  RecordingListener proxy;
  RecordingListener server("127.0.0.1", RecordingListener::kServerReply);
  RecordingListener server6("::1", RecordingListener::kServerReply);
  ASSERT_TRUE(proxy.listening() && server.listening());
  enum class Reaches { v4Server, v6Server, proxy, nothing };
  const struct {
    const char* address;
    Reaches reaches;
    const char* heard;    // the request line the server or proxy hears
    const char* noProxy;  // the environment's no_proxy
  } rows[] = {
      {"http://127.0.0.1:{v4}/a?b=1", Reaches::v4Server, "GET /a?b=1 HTTP/1.1", ""},
      {"http://localhost:{v4}/a", Reaches::v4Server, "GET /a HTTP/1.1", ""},
      {"http://127.1:{v4}/a", Reaches::v4Server, "GET /a HTTP/1.1", ""},
      {"http://0x7f000001:{v4}/a", Reaches::v4Server, "GET /a HTTP/1.1", ""},
      {"http://user@127.0.0.1:{v4}/a", Reaches::v4Server, "GET /a HTTP/1.1", ""},
      {"http:/127.0.0.1:{v4}/a", Reaches::v4Server, "GET /a HTTP/1.1", ""},
      {"http://[::1]:{v6}/a", Reaches::v6Server, "GET /a HTTP/1.1", ""},
      {"http://[0:0:0:0:0:0:0:1]:{v6}/a", Reaches::v6Server, "GET /a HTTP/1.1", ""},
      // Other hosts, names and addresses that only look like this device's among them.
      {"http://sdk.example.test/a?b=1", Reaches::proxy,
       "GET http://sdk.example.test/a?b=1 HTTP/1.1", ""},
      {"https://sdk.example.test/a", Reaches::proxy, "CONNECT sdk.example.test:443 HTTP/1.1", ""},
      {"http://203.0.113.9:8080/a", Reaches::proxy, "GET http://203.0.113.9:8080/a HTTP/1.1", ""},
      {"http://127.0.0.1.example.test/a", Reaches::proxy,
       "GET http://127.0.0.1.example.test/a HTTP/1.1", ""},
      {"http://localhost.example.test/a", Reaches::proxy,
       "GET http://localhost.example.test/a HTTP/1.1", ""},
      {"http://127.0.0.1@sdk.example.test/a", Reaches::proxy,
       "GET http://sdk.example.test/a HTTP/1.1", ""},
      // The environment's no_proxy still counts for other hosts: this one is asked directly
      // (and is not found).
      {"http://direct.invalid/a", Reaches::nothing, "", "direct.invalid"},
  };
  for (const auto& row : rows) {
    const std::string address = withPorts(row.address, server.port(), server6.port());
    SCOPED_TRACE(address);
    // Without IPv6 on the machine the request finds no server, and still no proxy.
    const bool serverUp = row.reaches != Reaches::v6Server || server6.listening();
    const auto proxyHeard = proxy.requestLines().size();
    const auto serverHeard = server.requestLines().size();
    const auto server6Heard = server6.requestLines().size();
    std::optional<HTTPResponse> response;
    {
      ProxyEnvironment environment(proxy.url(), row.noProxy);
      HTTPSession session;
      HTTPRequest request;
      request.url = address;
      request.timeout = 30s;  // only bounds a failing test: each row ends on a reply or a refusal
      session.request(request, [&](const HTTPResponse& r) { response = r; });
      ASSERT_TRUE(MainQueue::shared().runUntil([&] { return response.has_value(); }, 60s));
    }
    const auto heardBy = [&](const RecordingListener& listener, std::size_t before) {
      const auto lines = listener.requestLines();
      return std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end());
    };
    using Lines = std::vector<std::string>;
    const Lines heard = row.heard[0] ? Lines{row.heard} : Lines{};
    EXPECT_EQ(heardBy(proxy, proxyHeard), row.reaches == Reaches::proxy ? heard : Lines{});
    EXPECT_EQ(heardBy(server, serverHeard), row.reaches == Reaches::v4Server ? heard : Lines{});
    EXPECT_EQ(heardBy(server6, server6Heard),
              row.reaches == Reaches::v6Server && serverUp ? heard : Lines{});
    if ((row.reaches == Reaches::v4Server || row.reaches == Reaches::v6Server) && serverUp) {
      EXPECT_EQ(response->statusCode, 200) << (response->error ? response->error->description : "");
    }
  }
}
