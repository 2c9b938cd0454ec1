// The report strategy: the request, the handling of its reply, and the messages it drops; the
// heartbeat and the reporting session on the manual clock.

#include "ReportingClientFixture.h"
#include "platform/foundation/ManualClock.h"

namespace DavarTesting {
namespace {

using Json = nlohmann::json;
using VeskPlatform::MainQueue;
using VeskPlatform::UserDefaults;

using ReportStrategyTest = ReportingClientTest;

TEST_F(ReportStrategyTest, TheStartAsksForTheStrategyWithTheAppIdAndAgainEvery300Seconds) {
  start();
  auto requests = strategy_.received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/strategy/service/config.do?appId=app-77");

  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::seconds(299));
  MainQueue::shared().runUntilIdle();
  EXPECT_EQ(strategy_.received().size(), 1u);
  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::seconds(1));
  waitForStrategyReplies(2);
  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::seconds(300));
  waitForStrategyReplies(3);
  EXPECT_EQ(strategy_.received().size(), 3u);
}

struct ReplyRow {
  const char* name;
  int status;
  std::string body;
  Json
      before;  // {"strategyAll": ..., "strategyEvents": ...} stored before the reply (null: absent)
  Json after;
};

TEST_F(ReportStrategyTest, EachReplyStoresWhatItSays) {
  const Json events = Json::array({"role.login"});
  const std::vector<ReplyRow> rows = {
      {"all keeps an earlier list",
       200,
       R"({"exclude":"all"})",
       {{"strategyEvents", events}},
       {{"strategyAll", "all"}, {"strategyEvents", events}}},
      {"ALL as well", 200, R"({"exclude":"ALL"})", Json::object(), {{"strategyAll", "all"}}},
      {"a list replaces all",
       200,
       R"({"exclude":"device.heartbeat,role.login"})",
       {{"strategyAll", "all"}},
       {{"strategyEvents", {"device.heartbeat", "role.login"}}}},
      {"empty text is a list of one empty text",
       200,
       R"({"exclude":""})",
       {{"strategyAll", "all"}},
       {{"strategyEvents", {""}}}},
      {"All is a type name",
       200,
       R"({"exclude":"All"})",
       Json::object(),
       {{"strategyEvents", {"All"}}}},
      {"pieces are not trimmed",
       200,
       R"({"exclude":" a,,b"})",
       Json::object(),
       {{"strategyEvents", {" a", "", "b"}}}},
      {"no exclude removes both",
       200,
       R"({"other":1})",
       {{"strategyAll", "all"}, {"strategyEvents", events}},
       Json::object()},
      {"empty body removes both",
       200,
       "",
       {{"strategyAll", "all"}, {"strategyEvents", events}},
       Json::object()},
      {"the status is not looked at",
       500,
       R"({"exclude":"all"})",
       Json::object(),
       {{"strategyAll", "all"}}},
      {"not JSON keeps it",
       200,
       "<html>",
       {{"strategyEvents", events}},
       {{"strategyEvents", events}}},
      {"not an object keeps it",
       200,
       "[1]",
       {{"strategyEvents", events}},
       {{"strategyEvents", events}}},
      {"exclude not a text keeps it",
       200,
       R"({"exclude":["all"]})",
       {{"strategyEvents", events}},
       {{"strategyEvents", events}}},
  };
  start();
  std::size_t replies = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto& defaults = UserDefaults::standard();
    defaults.removeObject("strategyAll");
    defaults.removeObject("strategyEvents");
    for (const auto& item : row.before.items()) defaults.set(item.key(), item.value());
    strategy_.setHandler([row](const httplib::Request&, httplib::Response& res) {
      res.status = row.status;
      res.body = row.body;
    });
    SdkBiClient::getReportStrategyOneTime();
    waitForStrategyReplies(++replies);
    Json stored = Json::object();
    for (const char* key : {"strategyAll", "strategyEvents"}) {
      if (auto value = defaults.object(key)) stored[key] = *value;
    }
    EXPECT_EQ(stored, row.after);
  }
}

TEST_F(ReportStrategyTest, ATransportFailureKeepsTheStoredStrategy) {
  app_.writeInfo({{"davar_channelid", "rez_aduzirer"},
                  {"davar_sdkAppid", "app-77"},
                  {"davarStrategyLocalUrl", "http://127.0.0.1:1"}});
  UserDefaults::standard().set("strategyEvents", Json::array({"role.login"}));
  SdkBiClient::startStatistic(std::nullopt, Json::object());
  ASSERT_TRUE(MainQueue::shared().runUntil([&] { return logged("server connection failed") > 0; },
                                           std::chrono::seconds(10)));
  EXPECT_EQ(UserDefaults::standard().object("strategyEvents"), Json::array({"role.login"}));
}

TEST_F(ReportStrategyTest, TheAddressIsASettingPlainHttpOnlyToThisDeviceAndTheAppIdEncoded) {
  struct Row {
    const char* name;
    Json info;
    std::optional<std::string> address;
  } rows[] = {
      {"local channel, default",
       {{"davar_channelid", "vaz_ozeridiVuduv"}, {"davar_sdkAppid", "a b&c=d"}},
       "http://127.0.0.1:7071/strategy/service/config.do?appId=a%20b%26c%3Dd"},
      {"other channel without a setting",
       {{"davar_channelid", "store"}, {"davar_sdkAppid", "1"}},
       std::nullopt},
      {"other channel, https",
       {{"davar_channelid", "store"},
        {"davar_sdkAppid", "1"},
        {"davarStrategyUrl", "https://bi.example.com/"}},
       "https://bi.example.com/strategy/service/config.do?appId=1"},
      {"other channel, plain http elsewhere",
       {{"davar_channelid", "store"},
        {"davar_sdkAppid", "1"},
        {"davarStrategyUrl", "http://bi.example.com"}},
       std::nullopt},
      {"local channel, plain http elsewhere",
       {{"davar_channelid", "zid_aduruzoziRezad"},
        {"davar_sdkAppid", "1"},
        {"davarStrategyLocalUrl", "http://10.0.0.2:7071"}},
       std::nullopt},
      {"localhost",
       {{"davar_channelid", "store"},
        {"davar_sdkAppid", "1"},
        {"davarStrategyUrl", "http://localhost:9000"}},
       "http://localhost:9000/strategy/service/config.do?appId=1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    app_.writeInfo(row.info);
    EXPECT_EQ(
        SdkBiClientTesting::reportStrategyAddress(row.info["davar_channelid"].get<std::string>(),
                                                  row.info["davar_sdkAppid"].get<std::string>()),
        row.address);
  }
}

TEST_F(ReportStrategyTest, AStoredStrategyDropsMessagesByTypeOrAll) {
  start();
  SdkBiClient::accountLogin("u1", "t", Json::object());
  SdkBiClient::roleLoginWithRoleInfo(role("u1", "r9"), Json::object());
  auto& defaults = UserDefaults::standard();
  auto sendBoth = [&] {
    clearSent();
    SdkBiClient::sendHeartOneTime();
    SdkBiClient::onEvent("e", "d", "c");
    SdkBiClient::onTimeCost("e", "d", 1);
    std::vector<std::string> types;
    for (const auto& msg : sent()) types.push_back(msg["msgType"]);
    return types;
  };
  using Types = std::vector<std::string>;

  defaults.set("strategyEvents", Json::array({"device.heartbeat"}));
  EXPECT_EQ(sendBoth(), Types({"custom.event", "custom.event"}));
  defaults.set("strategyEvents", Json::array({"custom.event"}));  // every custom event at once
  EXPECT_EQ(sendBoth(), Types({"device.heartbeat"}));
  defaults.set("strategyEvents", Json::array({""}));
  EXPECT_EQ(sendBoth().size(), 3u);
  defaults.set("strategyAll", false);  // any value drops everything
  EXPECT_TRUE(sendBoth().empty());
  EXPECT_GT(logged("strategy is all,will return..."), 0u);
  defaults.removeObject("strategyAll");
  EXPECT_EQ(sendBoth().size(), 3u);
}

TEST_F(ReportStrategyTest, HeartbeatsComeEvery300SecondsWhileRunningFromOneChainOnly) {
  start();
  SdkBiClient::accountLogin("u1", "t", Json::object());
  SdkBiClient::roleLoginWithRoleInfo(role("u1", "r9"), Json::object());
  EXPECT_EQ(sentOfType("device.heartbeat").size(), 1u);                  // at once
  SdkBiClient::roleLoginWithRoleInfo(role("u1", "r9"), Json::object());  // no second chain
  auto& queue = MainQueue::shared();
  VeskPlatform::MainQueueTesting::advance(queue, std::chrono::seconds(300));
  queue.runUntilIdle();
  EXPECT_EQ(sentOfType("device.heartbeat").size(), 2u);

  SdkBiClient::onPause();
  VeskPlatform::MainQueueTesting::advance(queue, std::chrono::seconds(300));
  queue.runUntilIdle();
  EXPECT_EQ(sentOfType("device.heartbeat").size(), 2u);  // paused: the tick sends nothing
  SdkBiClient::onResume();
  VeskPlatform::MainQueueTesting::advance(queue, std::chrono::seconds(300));
  queue.runUntilIdle();
  EXPECT_EQ(sentOfType("device.heartbeat").size(), 3u);
}

TEST_F(ReportStrategyTest, NoHeartbeatWithoutARoleId) {
  start();
  auto noId = role("u1", "");
  SdkBiClient::roleLoginWithRoleInfo(noId, Json::object());
  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::seconds(600));
  MainQueue::shared().runUntilIdle();
  EXPECT_TRUE(sentOfType("device.heartbeat").empty());
  EXPECT_EQ(logged("no roleId,no send heart"), 3u);
}

TEST_F(ReportStrategyTest, SessionsRenewOnAccountLoginAndAfterAPauseOf30Seconds) {
  start();
  EXPECT_FALSE(SdkBiClientTesting::sessionId());
  SdkBiClient::accountLogin("u1", "t", Json::object());
  const auto first = SdkBiClientTesting::sessionId().value();
  EXPECT_TRUE(hasShape(first, std::string(32, 'A')));
  SdkBiClient::accountLogin("u1", "t", Json::object());
  const auto second = SdkBiClientTesting::sessionId().value();
  EXPECT_NE(second, first);

  auto clock = app_.clock();
  SdkBiClient::onResume();  // without a pause: nothing changes but the running flag
  EXPECT_EQ(SdkBiClientTesting::isRunning(), 1);
  EXPECT_EQ(SdkBiClientTesting::sessionId(), second);

  SdkBiClient::onPause();
  EXPECT_EQ(SdkBiClientTesting::isRunning(), 0);
  clock->advance(std::chrono::milliseconds(29999));
  SdkBiClient::onResume();
  EXPECT_EQ(SdkBiClientTesting::sessionId(), second);
  EXPECT_GT(logged("pause time is: 29999 ms"), 0u);
  clock->advance(std::chrono::milliseconds(2));
  SdkBiClient::onResume();  // measured from the same pause
  EXPECT_GT(logged("pause time is: 30001 ms"), 0u);
  const auto third = SdkBiClientTesting::sessionId().value();
  EXPECT_NE(third, second);
  clock->advance(std::chrono::seconds(60));
  SdkBiClient::onResume();  // the pause was used up
  EXPECT_EQ(SdkBiClientTesting::sessionId(), third);
}

}  // namespace
}  // namespace DavarTesting
