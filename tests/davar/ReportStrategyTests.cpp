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

// Drives the reporting client against a strategy server on loopback and checks what ends up in the
// user defaults, the recorded messages and the log. A strategy test installs a server handler,
// triggers a request and waits until the reply has been handled on the main queue before it looks
// at the result. The counts given to waitForStrategyReplies are totals since the test began, so
// start() uses up the first and later requests count on from it. Time is moved by hand in two
// places: the main queue for the 300-second timers, and the app's clock for the length of a pause.
TEST_F(ReportStrategyTest, TheStartAsksForTheStrategyWithTheAppIdAndAgainEvery300Seconds) {
  start();
  auto requests = strategy_.received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/strategy/service/config.do?appId=app-77");

  // One second short of the interval must not bring a second request; the single second that
  // follows completes the 300.
  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::seconds(299));
  MainQueue::shared().drain();
  EXPECT_EQ(strategy_.received().size(), 1u);
  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::seconds(1));
  // Advancing moves only the queue's time, while the request itself travels to a real server, so
  // its reply has to be waited for in real time.
  waitForStrategyReplies(2);
  // A third request after another full interval shows that the timer repeats rather than firing
  // once.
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
  // Compared as a whole object, so a key missing here must also be missing from the defaults after
  // the reply.
  Json after;
};

// The rows follow one rule: "all" is added beside a stored list, a list takes the place of "all",
// and a reply that is empty or lacks "exclude" clears both keys. A reply that can't be used (not
// JSON, not an object, "exclude" not a text) changes nothing. The text is split at each comma and
// nothing else is done to it: " a,,b" gives " a", "" and "b".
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
  // The request made by start() is already counted, so the first row waits for a total of 2.
  std::size_t replies = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto& defaults = UserDefaults::standard();
    // The rows share the same user defaults, so both keys are cleared before the row's own
    // starting state is written.
    defaults.removeObject("strategyAll");
    defaults.removeObject("strategyEvents");
    for (const auto& item : row.before.items()) defaults.set(item.key(), item.value());
    // The row is captured by value because the handler stays installed after this pass of the loop
    // has ended.
    strategy_.setHandler([row](const httplib::Request&, httplib::Response& res) {
      res.status = row.status;
      res.body = row.body;
    });
    // Asks at once, so the rows need not move the queue's time to the next 300-second request.
    SdkBiClient::getReportStrategyOneTime();
    waitForStrategyReplies(++replies);
    // Starts as an empty object rather than null, so that "neither key stored" equals the
    // Json::object() in the rows.
    Json stored = Json::object();
    for (const char* key : {"strategyAll", "strategyEvents"}) {
      if (auto value = defaults.object(key)) stored[key] = *value;
    }
    EXPECT_EQ(stored, row.after);
  }
}

TEST_F(ReportStrategyTest, ATransportFailureKeepsTheStoredStrategy) {
  // Written before the client starts, so that its first request already goes to an address other
  // than the test's server.
  app_.writeInfo({{"davar_channelid", "rez_aduzirer"},
                  {"davar_sdkAppid", "app-77"},
                  {"davarStrategyLocalUrl", "http://127.0.0.1:1"}});
  UserDefaults::standard().set("strategyEvents", Json::array({"role.login"}));
  // start() can't be used here: it waits for the test's server to receive a request, and this one
  // never gets there.
  SdkBiClient::startStatistic(std::nullopt, Json::object());
  ASSERT_TRUE(MainQueue::shared().runUntil([&] { return logged("server connection failed") > 0; },
                                           kRealTimeWaitLimit));
  EXPECT_EQ(UserDefaults::standard().object("strategyEvents"), Json::array({"role.login"}));
}

TEST_F(ReportStrategyTest, TheAddressIsASettingPlainHttpOnlyToThisDeviceAndTheAppIdEncoded) {
  struct Row {
    const char* name;
    Json info;
    // Empty when the client must come up with no address at all.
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
      {"other channel, one slash hides the host",
       {{"davar_channelid", "store"},
        {"davar_sdkAppid", "1"},
        {"davarStrategyUrl", "http:/bi.example.com/#://localhost"}},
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
    // The channel and app id are passed as arguments, but the URL setting comes from the app's
    // info, which must therefore be written before the call.
    app_.writeInfo(row.info);
    // The row is const, and the const operator[] of nlohmann::json needs the key to exist, so a
    // new row must hold both the channel and the app id.
    EXPECT_EQ(
        SdkBiClientTesting::reportStrategyAddress(row.info["davar_channelid"].get<std::string>(),
                                                  row.info["davar_sdkAppid"].get<std::string>()),
        row.address);
  }
}

TEST_F(ReportStrategyTest, TheStrategyInForceDropsMessagesByTypeOrAll) {
  start();
  SdkBiClient::accountLogin("u1", "t", Json::object());
  // A heartbeat needs a role id, so without this login sendThree could not get a device.heartbeat
  // through.
  SdkBiClient::roleLoginWithRoleInfo(role("u1", "r9"), Json::object());
  std::size_t replies = 1;
  // Puts a new strategy in force and returns once its reply is handled. Clearing comes last, so
  // that messages from the logins or from an earlier strategy don't count in the next check.
  auto strategy = [&](const std::string& body) {
    strategy_.setHandler([body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
    SdkBiClient::getReportStrategyOneTime();
    waitForStrategyReplies(++replies);
    clearSent();
  };
  // The types of the messages a heartbeat, a custom event and a time cost pass on.
  auto sendThree = [this] {
    SdkBiClient::sendHeartOneTime();
    SdkBiClient::onEvent("e", "d", "c");
    SdkBiClient::onTimeCost("e", "d", 1);
    std::vector<std::string> types;
    // Types are collected in sending order, which the comparisons below rely on.
    for (const auto& msg : sent()) types.push_back(msg["msgType"]);
    return types;
  };
  using Types = std::vector<std::string>;

  strategy(R"({"exclude":"device.heartbeat"})");
  // onEvent and onTimeCost both send the type custom.event, hence two equal entries.
  EXPECT_EQ(sendThree(), Types({"custom.event", "custom.event"}));
  strategy(R"({"exclude":"custom.event"})");  // every custom event at once
  EXPECT_EQ(sendThree(), Types({"device.heartbeat"}));
  // The empty text is stored as a list holding one empty type, which matches none of the three
  // messages; it also replaces the list that held custom.event.
  strategy(R"({"exclude":""})");
  EXPECT_EQ(sendThree().size(), 3u);
  strategy(R"({"exclude":"all"})");
  EXPECT_TRUE(sendThree().empty());
  EXPECT_GT(logged("strategy is all,will return..."), 0u);
  // A reply without "exclude" lifts the "all" set just before, so the three messages pass again.
  strategy("{}");
  EXPECT_EQ(sendThree().size(), 3u);
}

// What the user defaults kept from an earlier run is in force from the start until the first
// reply; a kept list longer than the client takes is cut, and kept cut.
TEST_F(ReportStrategyTest, AStrategyKeptFromAnEarlierRunAppliesFromTheStart) {
  // Starts as t0 to t299, with two entries then swapped for special cases.
  Json longList = Json::array();
  for (int i = 0; i < 300; ++i) longList.push_back("t" + std::to_string(i));
  // Stands well inside the first 256, so the list must still drop the event after it has been cut.
  longList[10] = "custom.event";
  // One byte over the 128 a type may have.
  longList[5] = std::string(129, 'n');
  Json cutList = longList;
  // The overlong entry goes first and takes up none of the 256 places: 299 entries remain, and the
  // cut keeps those up to t256. Cutting first would leave only 255.
  cutList.erase(5);
  cutList.erase(cutList.begin() + 256, cutList.end());
  const struct {
    const char* what;
    Json kept;  // {"strategyAll": ..., "strategyEvents": ...}
    // The presence of strategyAll is what counts: the row that stores false under it still expects
    // the event to be dropped.
    bool eventDropped;
    // Differs from the kept value only for the long list, which shows that the cut list is written
    // back to the defaults.
    Json keptAfter;
  } rows[] = {
      {"all, whatever its value", {{"strategyAll", false}}, true, {{"strategyAll", false}}},
      {"a list naming the type", {{"strategyEvents", {"custom.event"}}}, true,
       {{"strategyEvents", {"custom.event"}}}},
      {"a list too long", {{"strategyEvents", longList}}, true, {{"strategyEvents", cutList}}},
      {"nothing", Json::object(), false, Json::object()},
  };
  auto& defaults = UserDefaults::standard();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    defaults.removeObject("strategyAll");
    defaults.removeObject("strategyEvents");
    for (const auto& item : row.kept.items()) defaults.set(item.key(), item.value());
    clearSent();
    // The first reply is not handled until the main queue runs.
    SdkBiClient::startStatistic(std::nullopt, Json::object());
    ASSERT_TRUE(SdkBiClientTesting::collector());
    // Sent before the main queue has run, so only the stored strategy can decide whether it is
    // dropped.
    SdkBiClient::onEvent("e", "d", "c");
    EXPECT_EQ(sentOfType("custom.event").empty(), row.eventDropped);
    Json stored = Json::object();
    for (const char* key : {"strategyAll", "strategyEvents"}) {
      if (auto value = defaults.object(key)) stored[key] = *value;
    }
    EXPECT_EQ(stored, row.keptAfter);
    // Ends this run, so that the next row starts the client anew with its own stored strategy.
    SdkBiClient::shutdown();
  }
}

// However long the "exclude" text, the client keeps at most 256 types of at most 128 bytes each,
// and reads no more of the text than those can fill.
TEST_F(ReportStrategyTest, TheExcludedTypesAreBoundedInNumberAndLength) {
  std::string names;
  // Gives t0 to t254 with a comma after the last one, so the name appended in the first row is
  // exactly the 256th.
  for (int i = 0; i < 255; ++i) names += "t" + std::to_string(i) + ",";
  const struct {
    const char* what;
    std::string exclude;
    // The exact size of the stored list; the two lists below then check which types are in it.
    std::size_t kept;
    std::vector<std::string> some;  // among the kept types
    std::vector<std::string> none;  // not among them
  } rows[] = {
      {"the 256th type is kept, the 257th not", names + "custom.event,device.heartbeat", 256,
       {"t0", "t254", "custom.event"}, {"device.heartbeat"}},
      {"a type of 128 bytes is kept, one of 129 not",
       std::string(128, 'a') + "," + std::string(129, 'b') + ",c", 2,
       {std::string(128, 'a'), "c"}, {std::string(129, 'b')}},
      {"four million commas", std::string(4000000, ','), 256, {""}, {}},
      {"a text beyond what the types can fill", "x,y," + std::string(1000000, 'z'), 2,
       {"x", "y"}, {}},
  };
  start();
  std::size_t replies = 1;
  auto& defaults = UserDefaults::standard();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string body = Json({{"exclude", row.exclude}}).dump();
    // The largest row is 4,000,000 commas plus 14 bytes of JSON around them, which stays under the
    // 4,194,304 allowed here.
    ASSERT_LT(body.size(), 4u << 20);
    strategy_.setHandler([body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
    SdkBiClient::getReportStrategyOneTime();
    waitForStrategyReplies(++replies);
    const auto stored = defaults.object("strategyEvents");
    // The value is dereferenced below, so a missing list has to stop the test here.
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), row.kept);
    for (const auto& name : row.some)
      EXPECT_NE(std::find(stored->begin(), stored->end(), name), stored->end());
    for (const auto& name : row.none)
      EXPECT_EQ(std::find(stored->begin(), stored->end(), name), stored->end());
    // A list that had to be cut is still a list and must not turn into "all".
    EXPECT_EQ(defaults.object("strategyAll"), std::nullopt);
  }
  // The last list kept is the one in force: the 256th type of the first row is no longer.
  clearSent();
  SdkBiClient::onEvent("e", "d", "c");
  // The list in force is now "x" and "y", so the event passes.
  EXPECT_EQ(sentOfType("custom.event").size(), 1u);
  // Each handled reply is logged cut, however long.
  for (const auto& line : logLines()) EXPECT_LT(line.size(), 8u * 1024);
}

TEST_F(ReportStrategyTest, HeartbeatsComeEvery300SecondsWhileRunningFromOneChainOnly) {
  start();
  SdkBiClient::accountLogin("u1", "t", Json::object());
  SdkBiClient::roleLoginWithRoleInfo(role("u1", "r9"), Json::object());
  EXPECT_EQ(sentOfType("device.heartbeat").size(), 1u);                  // at once
  SdkBiClient::roleLoginWithRoleInfo(role("u1", "r9"), Json::object());  // no second chain
  auto& queue = MainQueue::shared();
  // One interval may add one heartbeat. A second chain from the repeated login would make the
  // total 3 instead of 2.
  VeskPlatform::MainQueueTesting::advance(queue, std::chrono::seconds(300));
  queue.drain();
  EXPECT_EQ(sentOfType("device.heartbeat").size(), 2u);

  SdkBiClient::onPause();
  VeskPlatform::MainQueueTesting::advance(queue, std::chrono::seconds(300));
  queue.drain();
  EXPECT_EQ(sentOfType("device.heartbeat").size(), 2u);  // paused: the tick sends nothing
  SdkBiClient::onResume();
  VeskPlatform::MainQueueTesting::advance(queue, std::chrono::seconds(300));
  queue.drain();
  // The total is one at login, one at 300 seconds, none at 600 while paused and one at 900, so a
  // paused tick does not end the heartbeats.
  EXPECT_EQ(sentOfType("device.heartbeat").size(), 3u);
}

TEST_F(ReportStrategyTest, NoHeartbeatWithoutARoleId) {
  start();
  auto noId = role("u1", "");
  SdkBiClient::roleLoginWithRoleInfo(noId, Json::object());
  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::seconds(600));
  MainQueue::shared().drain();
  EXPECT_TRUE(sentOfType("device.heartbeat").empty());
  // One line for the login and one for each tick at 300 and 600 seconds: the ticks go on without a
  // role id, but each sends nothing.
  EXPECT_EQ(logged("no roleId,no send heart"), 3u);
}

TEST_F(ReportStrategyTest, SessionsRenewOnAccountLoginAndAfterAPauseOf30Seconds) {
  start();
  // Starting the client does not open a session; the account login does.
  EXPECT_FALSE(SdkBiClientTesting::sessionId());
  SdkBiClient::accountLogin("u1", "t", Json::object());
  const auto first = SdkBiClientTesting::sessionId().value();
  // In hasShape an 'A' stands for any capital letter, so this asks for 32 capitals and not for 32
  // times the letter A.
  EXPECT_TRUE(hasShape(first, std::string(32, 'A')));
  // The same account again: the login itself renews the session, not a change of user.
  SdkBiClient::accountLogin("u1", "t", Json::object());
  const auto second = SdkBiClientTesting::sessionId().value();
  EXPECT_NE(second, first);

  // Pauses are measured on this clock, which is moved separately from the main queue's time.
  auto clock = app_.clock();
  SdkBiClient::onResume();  // without a pause: nothing changes but the running flag
  EXPECT_EQ(SdkBiClientTesting::isRunning(), 1);
  EXPECT_EQ(SdkBiClientTesting::sessionId(), second);

  SdkBiClient::onPause();
  EXPECT_EQ(SdkBiClientTesting::isRunning(), 0);
  // One millisecond below the limit, so the session must survive.
  clock->advance(std::chrono::milliseconds(29999));
  SdkBiClient::onResume();
  EXPECT_EQ(SdkBiClientTesting::sessionId(), second);
  EXPECT_GT(logged("pause time is: 29999 ms"), 0u);
  // Brings the total to 30001 ms. The short resume before did not clear the start of the pause;
  // otherwise only 2 ms would be measured and the session kept.
  clock->advance(std::chrono::milliseconds(2));
  SdkBiClient::onResume();  // measured from the same pause
  EXPECT_GT(logged("pause time is: 30001 ms"), 0u);
  const auto third = SdkBiClientTesting::sessionId().value();
  EXPECT_NE(third, second);
  // Twice the limit, yet with no new onPause there is nothing to measure from, so the session
  // stays.
  clock->advance(std::chrono::seconds(60));
  SdkBiClient::onResume();  // the pause was used up
  EXPECT_EQ(SdkBiClientTesting::sessionId(), third);
}

}  // namespace
}  // namespace DavarTesting
