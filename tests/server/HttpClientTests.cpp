#include <gtest/gtest.h>

#include "VeskAPI/UserAgent.h"
#include "VeskAPI/VeskHTTPClient.h"
#include "platform/HttpTestServer.h"
#include "platform/foundation/MainQueue.h"
#include "support/TestApp.h"
#include "support/listener/OwnProcess.h"

using namespace VeskAPI;
using namespace std::chrono_literals;

// The shared session and its headers (with the User-Agent of the first use) are kept for the
// process, and the test starts where no session was made yet: it runs in a process of its own.
class HttpClientTest : public VeskTesting::AppTest {
 protected:
  void SetUp() override { VESK_TEST_IN_A_PROCESS_OF_ITS_OWN(); }
  // One GET through the shared session; the received request.
  VeskTesting::ReceivedRequest getThroughSharedSession() {
    auto session = VeskHTTPClient::session();
    EXPECT_TRUE(session);
    if (!session) return {};
    auto before = server.received().size();
    int completions = 0;
    VeskPlatform::HTTPRequest request;
    request.url = server.url("/config/1001");
    session->request(request, [&](const VeskPlatform::HTTPResponse& r) {
      EXPECT_TRUE(r.succeeded());
      ++completions;
    });
    EXPECT_TRUE(VeskPlatform::MainQueue::shared().runUntil([&] { return completions > 0; }, 10s));
    EXPECT_EQ(completions, 1);
    auto got = server.received();
    return got.size() > before ? got[before] : VeskTesting::ReceivedRequest{};
  }

  VeskTesting::HttpTestServer server;
};

TEST_F(HttpClientTest, SharedSessionSendsTheDefaultHeadersAndALaterInitReplacesIt) {
  EXPECT_FALSE(VeskHTTPClient::session());
  VeskHTTPClient::initSession(VeskHTTPClientOptions::defaultVeskHTTPClientOptions());
  auto first = VeskHTTPClient::session();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->configuration().timeout, 15s);

  const std::string userAgent = UserAgent::get();
  auto got = getThroughSharedSession();
  EXPECT_EQ(got.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(got.header("Cache-Control"), "no-cache");
  EXPECT_EQ(got.header("User-Agent"), userAgent);
  EXPECT_EQ(
      got.header("User-Agent").rfind("vesk-sdk-ios/2.6.18 (1001) app/com.example.game/1.4.0 (", 0),
      0u);

  // A second start-up with other settings: new session and time-out, same User-Agent.
  app.writeInfo({{"DaduDIDAppId", "2002"}, {"CFBundleIdentifier", "com.example.other"}});
  VeskHTTPClient::initSession(VeskHTTPClientOptions(30));
  auto second = VeskHTTPClient::session();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->configuration().timeout, 30s);
  EXPECT_EQ(getThroughSharedSession().header("User-Agent"), userAgent);
  first.reset();  // the released session stops here, not in the slot
}
