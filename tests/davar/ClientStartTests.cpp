// The client's start: its settings, once per process, and the end of everything it runs.
#include <dirent.h>

#include <thread>

#include "ReportingClientFixture.h"
#include "platform/foundation/ManualClock.h"

namespace DavarTesting {
namespace {

using Json = nlohmann::json;

// Counts the entries of /proc/self/task, where Linux keeps one directory per live thread of this
// process. If the folder cannot be opened the result is 0, so a caller that compares two counts
// should also check that one of them rose in between.
std::size_t threadCount() {
  std::size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      // Thread entries are named by number, so a leading dot marks only "." and "..".
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  return count;
}

using ClientStartTest = ReportingClientTest;

TEST_F(ClientStartTest, StartsOnceSendsDeviceConnectAndLaterCallsOnlyTakeTheVersions) {
  SdkBiClient::onEvent("early", "d", "c");  // before the start: dropped, not kept for later
  start();
  auto connects = sentOfType("device.connect");
  ASSERT_EQ(connects.size(), 1u);
  // "ext" holds JSON as a text inside the message, so it is parsed first; key order and spacing
  // then do not matter.
  EXPECT_EQ(Json::parse(connects[0]["ext"].get<std::string>()),
            Json({{"sdkVersion", "2.6.18"}, {"qjVersion", "3.1.6"}}));
  EXPECT_FALSE(connects[0].contains("onlineSessionId"));
  // The total also rules out that the early event was sent late, once a collector existed.
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(SdkBiClientTesting::channelId(), "rez_aduzirer");
  EXPECT_EQ(SdkBiClientTesting::appId(), "app-77");
  EXPECT_EQ(SdkBiClientTesting::sdkVersion(), "2.6.18");

  const auto collector = SdkBiClientTesting::collector();
  // Of the three values passed here only sdkVersion takes effect: the channel "other" is ignored
  // and the empty qjVersion leaves "3.1.6" in place.
  SdkBiClient::startStatistic("other", {{"sdkVersion", "9.9.9"}, {"qjVersion", ""}});
  EXPECT_EQ(SdkBiClientTesting::collector(), collector);
  EXPECT_EQ(sentOfType("device.connect").size(), 1u);
  EXPECT_EQ(SdkBiClientTesting::sdkVersion(), "9.9.9");
  EXPECT_EQ(SdkBiClientTesting::qjVersion(), "3.1.6");  // an empty text keeps it
  EXPECT_EQ(SdkBiClientTesting::channelId(), "rez_aduzirer");
  // One strategy timer only: one request per 300 s.
  VeskPlatform::MainQueueTesting::advance(VeskPlatform::MainQueue::shared(),
                                          std::chrono::seconds(300));
  // Two replies are one from the start and one from the timer's tick at 300 s. A second timer set
  // by the repeated call would bring the count to 3.
  waitForStrategyReplies(2);
  EXPECT_EQ(strategy_.received().size(), 2u);
}

TEST_F(ClientStartTest, TheChannelComesFromTheCallUnlessItIsEmptyOrNull) {
  struct Row {
    std::optional<std::string> given;
    std::string expected;
  } rows[] = {{std::string("rez_aduzirer"), "rez_aduzirer"},
              {std::string("null"), "vaz_ozeridiVuduv"},
              {std::string(""), "vaz_ozeridiVuduv"},
              {std::nullopt, "vaz_ozeridiVuduv"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.given.value_or("<absent>"));
    // A running client would ignore the channel of a further call, so each row has to begin from a
    // stopped one.
    SdkBiClient::shutdown();
    app_.writeInfo({{"davar_channelid", "vaz_ozeridiVuduv"},
                    {"davar_sdkAppid", "1"},
                    {"davarStrategyLocalUrl", strategy_.url("")}});
    SdkBiClient::startStatistic(row.given, Json::object());
    EXPECT_EQ(SdkBiClientTesting::channelId(), row.expected);
  }
}

TEST_F(ClientStartTest, WithoutAnAppIdNothingStartsAndALaterCallMayStart) {
  // The davar_sdkAppid key is left out altogether; the next test shows that an empty value is a
  // different case.
  app_.writeInfo({{"davar_channelid", "store"}});
  SdkBiClient::startStatistic("store", Json::object());
  EXPECT_FALSE(SdkBiClientTesting::collector());
  EXPECT_EQ(logged("error!!! appid , channelId should not be null"), 1u);
  SdkBiClient::onEvent("e", "d", "c");
  EXPECT_TRUE(sent().empty());

  // The per-channel settings file gives the app id.
  app_.writeBundleFile("davar_store_info.plist",
                       R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                       R"(<key>davarAppId</key><string>from-file</string></dict></plist>)");
  // The same call now succeeds, so the failed attempt must not count as the one start of the
  // process. The channel "store" is part of the settings file's name.
  SdkBiClient::startStatistic("store", Json::object());
  ASSERT_TRUE(SdkBiClientTesting::collector());
  EXPECT_EQ(SdkBiClientTesting::appId(), "from-file");
  EXPECT_EQ(sentOfType("device.connect").size(), 1u);
}

TEST_F(ClientStartTest, APresentButEmptyAppIdIsTakenAsItIs) {
  // Both keys exist with empty values. A lookup that treated empty as missing would refuse to
  // start here.
  app_.writeInfo({{"davar_channelid", ""}, {"davar_sdkAppid", ""}});
  SdkBiClient::startStatistic(std::nullopt, nullptr);
  ASSERT_TRUE(SdkBiClientTesting::collector());
  EXPECT_EQ(SdkBiClientTesting::appId(), "");
  EXPECT_EQ(SdkBiClientTesting::channelId(), "");
  EXPECT_EQ(sentOfType("device.connect").at(0)["ext"], "");  // no "other": ""
}

TEST_F(ClientStartTest, ShutdownStopsAndJoinsEveryThreadItStarted) {
  // The test's strategy server has made all its worker threads once it has served a request.
  httplib::Client warmUp(strategy_.url(""));
  ASSERT_TRUE(warmUp.Get("/"));
  // Taken after the warm-up request, or the server's own workers would be counted as threads the
  // client left behind.
  const auto before = threadCount();
  start();
  SdkBiClient::accountLogin("u1", "t", Json::object());
  SdkBiClient::roleLoginWithRoleInfo(role("u1", "r9"), Json::object());
  // Shows that the client really added threads; without this the equality after the shutdown could
  // hold for a client that ran none.
  EXPECT_GT(threadCount(), before);
  SdkBiClient::shutdown();
  EXPECT_EQ(threadCount(), before);
  EXPECT_EQ(VeskPlatform::MainQueue::shared().pendingTimers(), 0u);
  EXPECT_FALSE(SdkBiClientTesting::collector());

  // As at process start: a new start works.
  clearSent();
  // The sent messages were cleared just before, so the single device.connect belongs to this
  // start.
  SdkBiClient::startStatistic(std::nullopt, Json::object());
  EXPECT_EQ(sentOfType("device.connect").size(), 1u);
}

// The game may report from several threads at once, while the main queue runs the heartbeat:
// every message is whole and none is lost (a data race here is what ThreadSanitizer reports).
TEST_F(ClientStartTest, ReportsFromSeveralThreadsAtOnceAreEachSentWhole) {
  start();
  constexpr int kThreads = 4;
  constexpr int kRounds = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const auto uid = "u" + std::to_string(t);
      auto player = role(uid, "r" + std::to_string(t));
      for (int i = 0; i < kRounds; ++i) {
        SdkBiClient::accountLogin(uid, "token-" + uid, Json::object());
        SdkBiClient::roleLoginWithRoleInfo(player, Json::object());
        // The level changes after the object was handed to the client, while the other threads are
        // reporting.
        player->setRoleLevel(std::to_string(i + 1));
        SdkBiClient::onEvent("e", "d", "c");
        // Each thread pauses in rounds 0, 10, ... 90 and resumes in rounds 5, 15, ... 95, so the
        // calls of different threads overlap in no fixed order.
        if (i % 10 == 0) SdkBiClient::onPause();
        if (i % 10 == 5) SdkBiClient::onResume();
      }
    });
  }
  auto& queue = VeskPlatform::MainQueue::shared();
  // Moves the clock 1500 s in five steps while the reporters run, so that timer work competes with
  // their calls.
  for (int i = 0; i < 5; ++i) {
    VeskPlatform::MainQueueTesting::advance(queue, std::chrono::seconds(300));
    queue.drain();
  }
  // The counts below are final only when every reporter has ended.
  for (auto& thread : threads) thread.join();

  const auto all = sent();
  // 4 threads times 100 rounds make 400 messages of each of these types; a lost or doubled one
  // changes the count.
  EXPECT_EQ(sentOfType("account.login").size(), std::size_t{kThreads * kRounds});
  EXPECT_EQ(sentOfType("role.login").size(), std::size_t{kThreads * kRounds});
  EXPECT_EQ(sentOfType("custom.event").size(), std::size_t{kThreads * kRounds});
  for (const auto& msg : sentOfType("role.login")) {
    ASSERT_TRUE(msg.contains("onlineSessionId"));
    EXPECT_EQ(msg["onlineSessionId"].get<std::string>().size(), 32u);
    EXPECT_EQ(msg["accountId"].get<std::string>().substr(0, 1), "u");
  }
}

}  // namespace
}  // namespace DavarTesting
