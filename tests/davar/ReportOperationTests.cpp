// The messages of the report operations: envelope, role fields, the fields of each message type,
// and the checks that refuse work.
#include <ctime>
#include <functional>
#include <regex>

#include "ReportingClientFixture.h"

namespace DavarTesting {
namespace {

using DavarData::QjDataBuyInfo;
using DavarData::QjPushData;
using Json = nlohmann::json;

// The keys of a message once an account has logged in. The session id and the token are missing
// before that, so tests that compare against this set log in first. "ext" is not part of it,
// because it appears only when there is something to put in it.
const std::set<std::string> kEnvelope = {"timestamp", "msgType",         "idfv",
                                         "msgId",     "onlineSessionId", "qjAuthToken"};
// The keys of a role whose fields are all filled, as after a login with the fixture's role().
// Fields that were never set are left out of a message, except the two levels.
const std::set<std::string> kRoleFields = {"accountId", "roleId", "roleName",    "roleLevel",
                                           "zone",      "server", "roleVipLevel"};

// Builds the exact key set a message must have. A key named in several sets counts once.
std::set<std::string> unite(std::initializer_list<std::set<std::string>> sets) {
  std::set<std::string> all;
  for (const auto& set : sets) all.insert(set.begin(), set.end());
  return all;
}

using ReportMessageTest = ReportingClientTest;

TEST_F(ReportMessageTest, EnvelopeCarriesRealMillisecondsAFreshIdAndTheSessionOnlyOnceKnown) {
  start();
  // 2026-03-04 05:06:09.500 in the device's time zone.
  std::tm local{};
  // std::tm counts years from 1900 and months from 0, so 126 is 2026 and 2 is March.
  local.tm_year = 126;
  local.tm_mon = 2;
  local.tm_mday = 4;
  local.tm_hour = 5;
  local.tm_min = 6;
  local.tm_sec = 9;
  // Lets mktime work out whether summer time applies, so the hour stays 5 in every time zone.
  local.tm_isdst = -1;
  // mktime reads the fields as local time and the client writes local time, so the expected text
  // is the same in whatever zone the test runs. A time_t holds whole seconds here, so the half
  // second is added afterwards.
  const auto wall =
      std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(500);
  app_.clock()->setWallTime(wall);

  // createMsg only builds the message. The two calls differ in their extension text, which shows
  // that "ext" is left out when there is none.
  auto first = SdkBiClient::createMsg("custom.event", std::nullopt);
  auto second = SdkBiClient::createMsg("custom.event", std::string("x"));
  EXPECT_EQ(first["timestamp"], "2026-03-04 05:06:09.500");
  EXPECT_EQ(first["msgType"], "custom.event");
  EXPECT_EQ(first["idfv"], kVendorId);
  EXPECT_TRUE(
      std::regex_match(first["msgId"].get<std::string>(),
                       std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  EXPECT_NE(first["msgId"], second["msgId"]);
  EXPECT_FALSE(first.contains("ext"));
  EXPECT_EQ(second["ext"], "x");
  EXPECT_FALSE(first.contains("onlineSessionId"));
  EXPECT_FALSE(first.contains("qjAuthToken"));

  SdkBiClient::accountLogin("u1", "token-1", Json::object());
  auto after = SdkBiClient::createMsg("custom.event", std::nullopt);
  // The session id is made by the login, so it is read back from the client rather than fixed
  // here.
  EXPECT_EQ(after["onlineSessionId"], SdkBiClientTesting::sessionId().value());
  EXPECT_EQ(after["qjAuthToken"], "token-1");
}

// One row per message-making operation: what it is called with, the type of its message, the
// fields it must carry besides the envelope, and those fields' values where they are fixed.
struct OperationRow {
  const char* name;
  // Held back as a function, so that it runs only after the messages of the setup and of the row
  // before have been cleared.
  std::function<void()> call;
  const char* msgType;
  // Compared as an exact set: a missing field fails the row, and so does an extra one.
  std::set<std::string> keys;  // besides the envelope
  // May name fewer fields than keys does; the others are checked only for being present.
  Json values;
};

// The rows share one started client and run in order, and some build on an earlier one: the
// mission results need the begin time stored by "missionBegin".
TEST_F(ReportMessageTest, EveryReportOperationSendsItsMessageWithItsFields) {
  start();
  // Both logins are needed first. The account login fills the session id and token of the
  // envelope, and the role login stores the role that most of the rows report.
  SdkBiClient::accountLogin("u1", "token-1", Json::object());
  SdkBiClient::roleLoginWithRoleInfo(role("u1", "r9"), Json::object());
  // The push task message takes its server, account and role from these stored settings and not
  // from the role in memory. Values unlike "u1" and "r9" make it visible which source was used.
  VeskPlatform::UserDefaults::standard().set("davarServerId", "srv-5");
  VeskPlatform::UserDefaults::standard().set("davarAccountId", "acc-5");
  VeskPlatform::UserDefaults::standard().set("davarRoleId", "role-5");
  VeskPlatform::UserDefaults::standard().set("davarRoleName", "name-5");

  auto buy = std::make_shared<QjDataBuyInfo>();
  // Differs from the role's account on purpose: the message must carry "u1", so the account id
  // comes from the stored role and not from the purchase record.
  buy->setAccountID("someone-else");
  buy->setGameTradeNo("T-1");
  buy->setPayAmount("9.99");
  auto push = std::make_shared<QjPushData>();
  push->setMsgId("m1");
  push->setProcess("p");
  push->setIssueAfterOpen("1");
  push->setDeviceToken("dt");

  const std::vector<OperationRow> rows = {
      {"recharge",
       [] { SdkBiClient::roleRechargeWithRechargeChannel("alipay", "CNY", "6", "60", "0"); },
       "role.recharge",
       unite({kRoleFields, {"rechargeChannel", "currency", "money", "gold", "bindingGold"}}),
       {{"currency", "CNY"},
        {"money", "6"},
        {"gold", "60"},
        {"rechargeChannel", "alipay"},
        {"bindingGold", "0"},
        {"accountId", "u1"},
        {"roleLevel", "12"},
        {"zone", "z1"},
        {"server", "s1"}}},
      {"payFinish",
       [buy] { SdkBiClient::payFinish(buy); },
       "role.recharge",
       unite({kRoleFields, {"gameTradeNo", "money"}}),
       {{"gameTradeNo", "T-1"}, {"money", "9.99"}, {"accountId", "u1"}}},
      {"funcode",
       [] { SdkBiClient::onFunCodeUse(nullptr, "F1", "free gems", "t", "b7", "all"); },
       "funcode.use",
       {"invokemethod", "funCode", "funCodeDesc", "funCodeType", "funCodeBatchId", "funCodeScope"},
       {{"invokemethod", "onCategoryStat"},
        {"funCode", "F1"},
        {"funCodeDesc", "free gems"},
        {"funCodeType", "t"},
        {"funCodeBatchId", "b7"},
        {"funCodeScope", "all"}}},
      {"missionBegin",
       [] {
         SdkBiClient::missionBeginWithRoleInfo(role("u1", "r9"), "m7", "Cave", 2, 1500, nullptr);
       },
       "role.mission",
       unite({kRoleFields,
              {"missionId", "missionName", "doMissionTimes", "roleCurrentPower", "missionFlag"}}),
       {{"missionId", "m7"},
        {"missionName", "Cave"},
        {"doMissionTimes", "2"},
        {"roleCurrentPower", "1500"},
        {"missionFlag", "enter"}}},
      {"missionSuccess",
       [] {
         // The duration is "0" because the manual wall clock has not moved since mission m7 began
         // in the row before.
         SdkBiClient::missionSuccessWithRoleInfo(role("u1", "r9"), "m7", "Cave", 2, 1500, nullptr);
       },
       "role.mission",
       unite({kRoleFields,
              {"missionId", "missionName", "doMissionTimes", "roleCurrentPower", "missionFlag",
               "missionDuration"}}),
       {{"missionFlag", "success"}, {"missionDuration", "0"}}},
      {"missionFail",
       [] {
         // Mission m7 has already been reported as a success, yet this message must have a
         // duration again. Reporting a result therefore must not forget when the mission began.
         SdkBiClient::missionFailWithRoleInfo(role("u1", "r9"), "m7", "Cave", 3, 1400, nullptr);
       },
       "role.mission",
       unite({kRoleFields,
              {"missionId", "missionName", "doMissionTimes", "roleCurrentPower", "missionFlag",
               "missionDuration"}}),
       {{"missionFlag", "failed"}, {"doMissionTimes", "3"}}},
      {"timeCost",
       [] { SdkBiClient::onTimeCost("load", "loading", 1234567890123LL); },
       "custom.event",
       {"invokemethod", "eventId", "eventDesc", "timeCostMills"},
       {{"invokemethod", "onTimeCost"},
        {"eventId", "load"},
        {"eventDesc", "loading"},
        {"timeCostMills", 1234567890123LL}}},
      {"categoryState",
       [] { SdkBiClient::onCategoryState("c", "d", "v"); },
       "custom.event",
       {"invokemethod", "eventId", "eventVal", "eventDesc"},
       {{"invokemethod", "onCategoryStat"},
        {"eventId", "c"},
        {"eventVal", "v"},
        {"eventDesc", "d"}}},
      {"step",
       [] { SdkBiClient::onStep("3", "7", "tutorial", "open bag"); },
       "custom.event",
       {"invokemethod", "eventId", "eventDesc"},
       {{"invokemethod", "onStep"},
        {"eventId", "/step/${7}/${3}"},
        {"eventDesc", "/step/${tutorial}/${open bag}"}}},
      {"stepWithoutName",
       [] { SdkBiClient::onStep("3", "7", std::nullopt, "open bag"); },
       "custom.event",
       {"invokemethod", "eventId", "eventDesc"},
       {{"eventDesc", ""}}},
      {"event",
       [] { SdkBiClient::onEvent("e", "v", "d", "body"); },
       "custom.event",
       {"invokemethod", "eventId", "eventBody", "eventVal", "eventDesc"},
       {{"invokemethod", "onEvent"},
        {"eventId", "e"},
        {"eventBody", "body"},
        {"eventVal", "v"},
        {"eventDesc", "d"}}},
      {"eventWithoutValue",
       [] { SdkBiClient::onEvent("e", std::nullopt, "d", "body"); },
       "custom.event",
       {"invokemethod", "eventId", "eventBody", "eventDesc"},
       {{"eventId", "e"}}},
      {"eventThreeTexts",
       [] { SdkBiClient::onEvent("e", "d", "body"); },
       "custom.event",
       {"invokemethod", "eventId", "eventBody", "eventDesc"},
       {{"invokemethod", "onEvent"}, {"eventBody", "body"}, {"eventDesc", "d"}}},
      {"purchase",
       [] { SdkBiClient::virtualCurrencyPurchaseWithGold("100", "T-2", "gem", "900"); },
       "virtualcurrency.purchase",
       unite({kRoleFields, {"gold", "gameTradeNo", "virtualCurrencyType", "virtualCurrencyTotal"}}),
       {{"gold", "100"},
        {"gameTradeNo", "T-2"},
        {"virtualCurrencyType", "gem"},
        {"virtualCurrencyTotal", "900"}}},
      {"reward",
       [] { SdkBiClient::virtualCurrencyRewardWithGold("5", "T-3", "quest", "gem", "905", "q"); },
       "virtualcurrency.reward",
       unite({kRoleFields,
              {"gold", "gainChannel", "gameTradeNo", "virtualCurrencyType", "virtualCurrencyTotal",
               "gainChannelType"}}),
       {{"gainChannel", "quest"}, {"gainChannelType", "q"}, {"virtualCurrencyTotal", "905"}}},
      {"consume",
       [] {
         // All six arguments are texts, so the compiler would not notice two swapped ones. The
         // expected item name, number and type are what would show it.
         SdkBiClient::virtualCurrencyConsumeWithGold("50", "sword", "gem", "855", "1", "weapon");
       },
       "virtualcurrency.consume",
       unite({kRoleFields,
              {"gold", "itemName", "virtualCurrencyType", "virtualCurrencyTotal", "itemNum",
               "itemType"}}),
       {{"itemName", "sword"}, {"itemNum", "1"}, {"itemType", "weapon"}}},
      {"push",
       [push] { SdkBiClient::pushEventWithPushInfo(push); },
       "message.push",
       {"push_alias", "push_alias_type", "push_msg_type", "push_msg_id", "push_process",
        "push_after_open", "push_device_token"},
       {{"push_alias", "u1"},
        {"push_alias_type", "rez_aduzirer"},
        {"push_msg_type", "normal"},
        {"push_msg_id", "m1"},
        {"push_process", "p"},
        {"push_after_open", "1"},
        {"push_device_token", "dt"}}},
      {"pushTask",
       [] { SdkBiClient::pushEventWithEventId("open", "task-3"); },
       "custom.event",
       {"eventId", "channelId", "qjAppId", "pushTaskId", "deviceId", "serverId", "uid", "roleId",
        "roleName"},
       {{"eventId", "open"},
        {"channelId", "rez_aduzirer"},
        {"qjAppId", "app-77"},
        {"pushTaskId", "task-3"},
        {"deviceId", kVendorId},
        {"serverId", "srv-5"},
        {"uid", "acc-5"},
        {"roleId", "role-5"},
        {"roleName", "name-5"}}},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Removes the messages of the logins and of the row before, so the single message expected
    // below can only come from this call.
    clearSent();
    row.call();
    const auto messages = sent();
    ASSERT_EQ(messages.size(), 1u);
    const auto& msg = messages.front();
    EXPECT_EQ(msg["msgType"], row.msgType);
    // Holds for every row because the setup logged in; without the login the session id and the
    // token would be missing from the envelope.
    EXPECT_EQ(keysOf(msg), unite({kEnvelope, row.keys}));
    for (const auto& item : row.values.items()) {
      EXPECT_EQ(msg[item.key()], item.value()) << item.key();
    }
  }
}

TEST_F(ReportMessageTest,
       LoginMessagesCarryTheOtherDictionaryAndTheHeartbeatFollowsTheFirstRoleLogin) {
  start();
  SdkBiClient::accountLogin("u1", "token-1", {{"k", "v"}});
  auto login = lastSent();
  EXPECT_EQ(login["msgType"], "account.login");
  EXPECT_EQ(keysOf(login), unite({kEnvelope, {"ext", "accountId", "loginFlag"}}));
  EXPECT_EQ(login["accountId"], "u1");
  EXPECT_EQ(login["loginFlag"], "login");
  // The dictionary travels as JSON text inside the "ext" field. It is parsed before the
  // comparison, so spacing and key order do not matter.
  EXPECT_EQ(Json::parse(login["ext"].get<std::string>()), Json({{"k", "v"}}));

  clearSent();
  SdkBiClient::roleLoginWithRoleInfo(role("u1", "r9"), {{"a", "b"}});
  const auto messages = sent();
  // The first role login sends two messages at once, the login and then a heartbeat, and their
  // order is checked below.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["msgType"], "role.login");
  EXPECT_EQ(keysOf(messages[0]), unite({kEnvelope, kRoleFields, {"ext", "loginFlag"}}));
  EXPECT_EQ(Json::parse(messages[0]["ext"].get<std::string>()), Json({{"a", "b"}}));
  EXPECT_EQ(messages[1]["msgType"], "device.heartbeat");
  // The heartbeat has the role fields but no "ext": the dictionary given to the login belongs to
  // the login message alone. Its role id shows that the role was stored before the heartbeat was
  // made.
  EXPECT_EQ(keysOf(messages[1]), unite({kEnvelope, kRoleFields}));
  EXPECT_EQ(messages[1]["roleId"], "r9");
}

TEST_F(ReportMessageTest, RoleLevelUpReportsTheRoleFieldsAsTheEventBody) {
  start();
  // No role has logged in here, so the reported values can only come from the record passed in. It
  // starts at level 12 and is raised to 13.
  auto leveled = role("u1", "r9");
  leveled->setRoleLevel("13");
  SdkBiClient::roleLevelUpWithRoleInfo(leveled);
  auto msg = lastSent();
  EXPECT_EQ(msg["msgType"], "custom.event");
  EXPECT_EQ(msg["eventId"], "role.level");
  EXPECT_EQ(msg["eventDesc"], "role level up");
  EXPECT_FALSE(msg.contains("eventVal"));
  // The body is a JSON text of its own within the event. It holds the role fields without the
  // envelope, hence no message type in it.
  const auto body = Json::parse(msg["eventBody"].get<std::string>());
  EXPECT_EQ(body["roleLevel"], "13");
  EXPECT_EQ(body["roleId"], "r9");
  EXPECT_EQ(body["accountId"], "u1");
  EXPECT_FALSE(body.contains("msgType"));
}

TEST_F(ReportMessageTest, NetworkDelayIsRefusedWithoutAHost) {
  start();
  clearSent();
  // An empty host and an absent one are treated alike: each logs the line once, giving two, and
  // neither leads to a message.
  SdkBiClient::networkdelay(std::string());
  SdkBiClient::networkdelay(std::nullopt);
  EXPECT_EQ(logged("Error!!!! server host is invalid."), 2u);
  EXPECT_TRUE(sent().empty());
}

// Each refused call logs its line and sends nothing.
TEST_F(ReportMessageTest, ChecksRefuseWorkWithTheirLogLine) {
  // The client must be running, or an empty list of messages would prove nothing about the checks.
  // No role logs in, because the first row needs a client without one.
  start();
  clearSent();
  auto noUid = std::make_shared<DavarData::QjDataRoleInfo>();
  auto buyWithoutAccount = std::make_shared<QjDataBuyInfo>();
  // Set to an empty text, while the row after it passes no record at all; both must end in the
  // same log line.
  buyWithoutAccount->setAccountID("");
  struct Row {
    const char* name;
    std::function<void()> call;
    const char* line;
  } rows[] = {
      {"purchase before role",
       [] { SdkBiClient::virtualCurrencyPurchaseWithGold("1", "t", "g", "2"); },
       "Error!!!accountId and gold can not be empty!"},
      {"pay without account", [&] { SdkBiClient::payFinish(buyWithoutAccount); },
       "Error!!!accountId can not be empty!"},
      {"pay without record", [] { SdkBiClient::payFinish(nullptr); },
       "Error!!!accountId can not be empty!"},
      {"mission without uid",
       [&] { SdkBiClient::missionBeginWithRoleInfo(noUid, "m", "n", 1, 1, nullptr); },
       "Error!!!accountId or missionId can not be empty!"},
      {"mission without id",
       [] { SdkBiClient::missionFailWithRoleInfo(role("u", "r"), "", "n", 1, 1, nullptr); },
       "Error!!!accountId or missionId can not be empty!"},
      {"event without id", [] { SdkBiClient::onEvent(std::nullopt, "d", "c"); },
       "Error!!! davar onEvent eventID is nil."},
      {"step without category", [] { SdkBiClient::onStep("1", std::nullopt, "n", "d"); },
       "Error!!! davar onEvent eventID is nil."},
      {"time cost without id", [] { SdkBiClient::onTimeCost(std::nullopt, "d", 1); },
       "Error!!! davar onEvent eventID is nil."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Several rows share a log line, so each one is checked by the increase of the count and not
    // by its total.
    const auto before = logged(row.line);
    row.call();
    EXPECT_EQ(logged(row.line), before + 1);
  }
  // Checked once after all the rows: a message from any of them would still be in the list.
  EXPECT_TRUE(sent().empty());
}

TEST_F(ReportMessageTest,
       RoleFieldsOnlyEverChangeToNonEmptyTextsAndTheRoleExtReplacesTheEnvelopeExt) {
  start();
  // Stores a complete role first, so that the second login has earlier values to keep.
  SdkBiClient::roleLoginWithRoleInfo(role("u1", "r9"), {{"a", "b"}});
  auto blank = std::make_shared<DavarData::QjDataRoleInfo>();
  // The three cases in one record: the level is an empty text, the name is not set at all, and the
  // role id is given again.
  blank->setRoleLevel("");
  blank->setRoleId("r9");
  blank->setExt("x");
  clearSent();
  SdkBiClient::roleLoginWithRoleInfo(blank, {{"a", "b"}});
  auto msg = sentOfType("role.login").at(0);
  EXPECT_EQ(msg["roleLevel"], "12");  // the empty level keeps the stored one
  EXPECT_EQ(msg["roleName"], "Nyx");  // absent keeps it too
  EXPECT_EQ(msg["ext"], "x");         // the role's extension text, not the "other" dictionary

  SdkBiClient::prepareMsg(msg,
                          std::shared_ptr<DavarData::QjDataRoleInfo>());  // no record: no change
  SdkBiClient::onEvent("e", "d", "c");
  // Reads an absent "ext" as an empty text. The role's "x" would show up here if the event took
  // over the stored role's extension.
  EXPECT_EQ(lastSent().value("ext", ""), "");  // custom events do not carry the role fields
}

TEST_F(ReportMessageTest, BeforeAnyRoleTheLevelsAreZeroAndOtherRoleFieldsAbsent) {
  start();
  Json msg = Json::object();
  SdkBiClient::setMsgWithGloableRoleInfo(msg);
  // The comparison covers the whole object, so a role field added as an empty text would fail it
  // too.
  EXPECT_EQ(msg, Json({{"roleLevel", "0"}, {"roleVipLevel", "0"}}));
}

TEST_F(ReportMessageTest, AccountLoginKeepsTheEarlierTokenAndWritesTheAccountIntoTheStoredRole) {
  start();
  // Kept in a variable because the test goes on to watch the client change this record, and then
  // changes it itself.
  auto stored = role("u1", "r9");
  SdkBiClient::accountLogin("u1", "token-1", Json::object());
  SdkBiClient::roleLoginWithRoleInfo(stored, Json::object());

  // The empty token does not replace the earlier one, while the new account id goes both into the
  // message and into the stored role.
  SdkBiClient::accountLogin("u2", "", Json::object());
  auto msg = lastSent();
  EXPECT_EQ(msg["qjAuthToken"], "token-1");
  EXPECT_EQ(msg["accountId"], "u2");
  EXPECT_EQ(stored->uid(), "u2");  // the client keeps the record itself, not a copy

  // An empty account id is handled differently in the two places: the message keeps the last known
  // "u2", but the stored role's account id becomes empty.
  SdkBiClient::accountLogin("", std::nullopt, Json::object());
  EXPECT_EQ(lastSent()["accountId"], "u2");
  EXPECT_EQ(stored->uid(), "");
  clearSent();
  // Refused, because the check looks at the stored role's account id, which is empty now, and not
  // at the "u2" that the login message still carried.
  SdkBiClient::virtualCurrencyPurchaseWithGold("1", "t", "gem", "2");
  EXPECT_TRUE(sent().empty());

  // The game's own later change of its record is what the client reads.
  stored->setUid("u3");
  SdkBiClient::virtualCurrencyPurchaseWithGold("1", "t", "gem", "2");
  // The list was cleared before the refused purchase, so the one message is from the second call,
  // made after the record got "u3".
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(ReportMessageTest, AMissionsDurationRunsFromItsOwnBegin) {
  start();
  auto player = role("u1", "r9");
  SdkBiClient::missionBeginWithRoleInfo(player, "A", "a", 1, 1, nullptr);
  // Moves the manual wall clock instead of waiting. A begins at 0 s and B at 10 s, and both end at
  // 30 s.
  app_.clock()->setWallTime(app_.clock()->wallNow() + std::chrono::seconds(10));
  SdkBiClient::missionBeginWithRoleInfo(player, "B", "b", 1, 1, nullptr);
  app_.clock()->setWallTime(app_.clock()->wallNow() + std::chrono::seconds(20));
  SdkBiClient::missionSuccessWithRoleInfo(player, "A", "a", 1, 1, nullptr);
  // 30 - 0 = 30. If B's begin had overwritten the time kept for A, this would be 20.
  EXPECT_EQ(lastSent()["missionDuration"], "30");
  SdkBiClient::missionFailWithRoleInfo(player, "B", "b", 1, 1, nullptr);
  // 30 - 10 = 20. The result reported for A before it has left B's begin time alone.
  EXPECT_EQ(lastSent()["missionDuration"], "20");

  // A mission that never began has no duration (not the seconds since 1970).
  SdkBiClient::missionSuccessWithRoleInfo(player, "C", "c", 1, 1, nullptr);
  // The result is still reported; only the duration is left out, because there is no begin time to
  // count from.
  EXPECT_EQ(lastSent()["missionFlag"], "success");
  EXPECT_FALSE(lastSent().contains("missionDuration"));
}

TEST_F(ReportMessageTest, HeaderAttributesReachTheCollectorOnlyAfterTheStart) {
  SdkBiClient::setIDFA("IDFA-1");  // no collector yet: no effect, also not after the start
  start();
  // A reference to the running client's sender, so each later call of messageHeader() shows the
  // changes made in between.
  auto& header = SdkBiClientTesting::collector()->sender();
  // The value set before the start was dropped, not kept for later, so a game has to set such
  // attributes again once the client has started.
  EXPECT_FALSE(header.messageHeader().contains("idfa"));
  SdkBiClient::setIDFA("IDFA-2");
  SdkBiClient::addCommonAttribute("team", "blue");
  EXPECT_EQ(header.messageHeader()["idfa"], "IDFA-2");
  EXPECT_EQ(header.messageHeader()["team"], "blue");
  // Passing no value removes the entry from the header, rather than leaving "IDFA-2" or an empty
  // text there.
  SdkBiClient::setIDFA(std::nullopt);
  EXPECT_FALSE(header.messageHeader().contains("idfa"));
}

}  // namespace
}  // namespace DavarTesting
