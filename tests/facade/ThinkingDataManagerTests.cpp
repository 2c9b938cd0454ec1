// The analytics driver: which instances start, the super properties, how a step becomes an event,
// the role carried by later events, and the pay-result model.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "ThirdParty/Tracking/ThinkingData/CHThinkingSteps.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/ThinkingDataManager.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/VeskNetwork.h"
#include "facade/CategoryLogTest.h"
#include "platform/kits/AnalyticsKit.h"
#include "support/listener/OwnProcess.h"

using namespace VeskAPI;
using nlohmann::json;
using VeskPlatform::AnalyticsInstance;
using VeskPlatform::AnalyticsKit;

namespace {

// An https address passes the address rule, so in a test that uses it the two app ids alone decide
// what starts.
constexpr const char* kServer = "https://collector.example";
// The one line of a refused server address: it names the key, never the address.
constexpr const char* kRefusedLine =
    "level=error msg=the analytics server (thinking_server_url; p_thinking_server_url of "
    "dadudid_config.json) refused: it must be https (plain http only to this device's loopback "
    "address)";

// The three values that decide which instances start. An empty text means not configured: with
// kServer, "" and "game-app" only the game instance starts.
struct AnalyticsIds {
  std::string server;
  std::string veskAppId;
  std::string gameAppId;
};

// Installs a fresh configuration, and has to run before initThinking, which starts nothing without
// one. The sdk_ values are the same for every caller because the super-property test expects them
// back; the channel's id and name differ so that a mix-up of the two shows.
void useConfig(const AnalyticsIds& ids) {
  auto config = std::make_shared<ConfigModel>();
  config->p_thinking_server_url = ids.server;
  config->p_vesk_thinking_app_id = ids.veskAppId;
  config->p_thinking_app_id = ids.gameAppId;
  config->sdk_app_id = "1001";
  config->sdk_plan_id = "7";
  config->sdk_channel_id = "42";
  config->sdk_channel_name = "ios_varloskApple";
  setConfigModel(config);
}

// Builds a role whose texts all derive from its id, the level apart: role("r1", "1") has the name
// "name-r1" and the server "server-r1". A mix of two roles can therefore be recognised from the
// properties of a single event.
std::shared_ptr<RoleInfo> role(const std::string& id, const std::string& level) {
  auto r = std::make_shared<RoleInfo>();
  r->roleId = id;
  r->roleName = "name-" + id;
  r->roleLevel = level;
  r->roleVipLevel = "vip-" + id;
  r->serverId = "s-" + id;
  r->serverName = "server-" + id;
  return r;
}

// Gives the properties of the newest event, or a null json when nothing was tracked. The null
// value makes a comparison with an expected object fail as an ordinary test failure, where back()
// on an empty list would be undefined behaviour.
json lastEvent(const std::shared_ptr<AnalyticsInstance>& instance) {
  const auto events = instance->events();
  return events.empty() ? json() : events.back().properties;
}

}  // namespace

// The analytics instances are started for good (nothing stops them) and the role stays until a
// logout: every test runs in a process of its own, which has neither yet.
class ThinkingDataManagerTest : public VeskTesting::CategoryLogTest {
 protected:
  // The manager and the kit are reached through static calls, so their state would leak between
  // tests that share a process: a test that expects no start requests would fail after one that
  // had started an instance.
  void SetUp() override {
    VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
    CategoryLogTest::SetUp();
  }
  // Tests compare the whole list, so an unexpected extra line in this category fails them just as
  // a missing one does.
  std::vector<std::string> trackingLines() { return logLines("DaduDID.Tracking"); }

  // Both instances started, with the super properties the kit has taken out of the events.
  void startBoth() {
    // Address and both ids are set, which is the one combination that starts the two instances
    // together.
    useConfig({kServer, "vesk-app", "game-app"});
    ThinkingDataManager::initThinking();
    // The clearing below dereferences both pointers, so a missing instance has to end the helper
    // here.
    ASSERT_NE(ThinkingDataManager::sdkInstance(), nullptr);
    ASSERT_NE(ThinkingDataManager::gameInstance(), nullptr);
    // Without the clearing, the exact comparisons in the tests would have to list every static
    // property as well. Only the static set goes: the properties of the current role still reach
    // events tracked after this.
    ThinkingDataManager::sdkInstance()->clearSuperProperties();
    ThinkingDataManager::gameInstance()->clearSuperProperties();
  }
};

// Which instances start; each case runs in a process of its own, since the instances are for good.
struct StartCase {
  // One row of the start table: the configuration to install, whether each instance must exist
  // afterwards, and the complete log of the start in order. The name serves as the test's suffix
  // and as its printed form.
  const char* name;
  AnalyticsIds ids;
  bool sdk, game;
  std::vector<std::string> lines;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StartCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

// Takes the process isolation and the log helper from the fixture above and adds only the
// parameter, so every row starts with no instance.
class ThinkingDataStartTest : public ThinkingDataManagerTest,
                              public ::testing::WithParamInterface<StartCase> {};

// Runs one row through start, inspection and a first event. An instance needs an accepted server
// address and its own app id; a missing id holds back that instance and not the other.
TEST_P(ThinkingDataStartTest, InstancesStartOnlyWithAServerAddressAndTheirOwnAppId) {
  const StartCase& c = GetParam();
  useConfig(c.ids);
  ThinkingDataManager::initThinking();
  // Read before the step below is sent, because onEventWith writes a log line of its own to the
  // same category.
  EXPECT_EQ(trackingLines(), c.lines);

  const auto sdk = ThinkingDataManager::sdkInstance();
  const auto game = ThinkingDataManager::gameInstance();
  // Compares presence with the row's flag. After these two checks, the branches on the pointers
  // below follow the row's expectation.
  ASSERT_EQ(sdk != nullptr, c.sdk);
  ASSERT_EQ(game != nullptr, c.game);
  if (sdk) {
    EXPECT_EQ(sdk->config().instanceName, "vesk_sdk");
    EXPECT_EQ(sdk->config().appId, "vesk-app");
    EXPECT_EQ(sdk->config().serverUrl, c.ids.server);
    // The distinct id comes from the SDK instance alone: in the OnlyGame row an instance is
    // running, yet the answer is still nullopt.
    EXPECT_EQ(ThinkingDataManager::getThinkingDistinctID(), sdk->distinctId());
  } else {
    EXPECT_EQ(ThinkingDataManager::getThinkingDistinctID(), std::nullopt);
  }
  if (game) {
    EXPECT_EQ(game->config().instanceName, "vesk_game_sdk");
    EXPECT_EQ(game->config().appId, "game-app");
    EXPECT_EQ(game->config().serverUrl, c.ids.server);
  }
  // Counts what was asked of the kit, not only what the manager kept: Both gives 1 + 1 = 2,
  // OnlyGame 0 + 1 = 1, and a refused address 0.
  EXPECT_EQ(AnalyticsKit::startRequests().size(), std::size_t(c.sdk) + std::size_t(c.game));

  // Whatever started receives every step.
  ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT,
                                   ThinkingEvent::LOGIN_START());
  // An instance that did not start counts as 1 so that the check passes for it; one that did start
  // must hold exactly one event.
  EXPECT_EQ(sdk ? sdk->events().size() : 1u, 1u);
  EXPECT_EQ(game ? game->events().size() : 1u, 1u);
}

// The empty prefix leaves the suite's name as it is, and the function at the end names each test
// after its row, so row names must be unique and made of letters, digits or underscores. A refused
// address logs two lines, the refusal and then the warning that an empty address gives. In the
// last row "://localhost" stands only after the "#", so a plain search for "://" would take
// localhost for the host.
INSTANTIATE_TEST_SUITE_P(
    , ThinkingDataStartTest,
    ::testing::Values(StartCase{"NoServer",
                                {"", "vesk-app", "game-app"},
                                false,
                                false,
                                {"level=warning msg=thinking serverUrl is nil"}},
                      StartCase{"Both",
                                {kServer, "vesk-app", "game-app"},
                                true,
                                true,
                                {"level=info msg=start config vesk thinking",
                                 "level=info msg=start config game thinking"}},
                      StartCase{"OnlyGame",
                                {kServer, "", "game-app"},
                                false,
                                true,
                                {"level=info msg=start config game thinking"}},
                      StartCase{"OnlySdk",
                                {kServer, "vesk-app", ""},
                                true,
                                false,
                                {"level=info msg=start config vesk thinking"}},
                      // The events carry the player's account: the server address passes the
                      // rule of every server address, or nothing starts, as without one.
                      StartCase{"PlainHttpToThisDevice",
                                {"http://127.0.0.1:8080/collect", "vesk-app", "game-app"},
                                true,
                                true,
                                {"level=info msg=start config vesk thinking",
                                 "level=info msg=start config game thinking"}},
                      StartCase{"PlainHttpElsewhere",
                                {"http://collector.example", "vesk-app", "game-app"},
                                false,
                                false,
                                {kRefusedLine, "level=warning msg=thinking serverUrl is nil"}},
                      StartCase{"OneSlashHidesTheHost",
                                {"http:/collector.example/#://localhost", "vesk-app", "game-app"},
                                false,
                                false,
                                {kRefusedLine, "level=warning msg=thinking serverUrl is nil"}}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// No useConfig call here: initThinking has to cope with having no configuration model at all, and
// gives the same warning as for an empty address.
TEST_F(ThinkingDataManagerTest, WithoutAConfigurationNothingStarts) {
  ThinkingDataManager::initThinking();
  EXPECT_EQ(ThinkingDataManager::sdkInstance(), nullptr);
  EXPECT_EQ(ThinkingDataManager::gameInstance(), nullptr);
  EXPECT_TRUE(AnalyticsKit::startRequests().empty());
  EXPECT_EQ(trackingLines(),
            (std::vector<std::string>{"level=warning msg=thinking serverUrl is nil"}));
}

TEST_F(ThinkingDataManagerTest, InstancesCarryTheStaticSuperPropertiesAndTheRoleProvider) {
  auto info = VeskTesting::TestApp::defaultInfo();
  info["CFBundleDisplayName"] = "My Game";
  // Written before the start, because the display name is read when the super properties are
  // built.
  app.writeInfo(info);
  useConfig({kServer, "vesk-app", "game-app"});
  ThinkingDataManager::initThinking();

  // The comparison is exact, so a property added to the driver must be added here too.
  const json expected = {{"sdk_app_id", "1001"},
                         {"sdk_app_name", "My Game"},
                         {"plan_id", "7"},
                         {"channel_id", "ios_varloskApple"},  // the channel name, not its id
                         {"sdk_device_id", Util::deviceID()},
                         {"vesk_sdk_ios", "2.6.18"},
                         {"sdk_channel_version", "5.2.0"},
                         {"event_source", "client"},
                         {"user_agent", VeskNetwork::shared().userAgent()}};
  for (const auto& instance :
       {ThinkingDataManager::sdkInstance(), ThinkingDataManager::gameInstance()}) {
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->superProperties(), expected);
    // The order matters as much as the set of calls: a clear that came after the set would wipe
    // the properties just given.
    std::vector<std::string> operations;
    for (const auto& call : instance->calls()) operations.push_back(call.operation);
    EXPECT_EQ(operations, (std::vector<std::string>{"clearSuperProperties", "setSuperProperties",
                                                    "setDynamicSuperProperties"}));
  }
  // The expected user agent came from the same call the driver may use, so equality alone would
  // not pin its text. This checks the part with the SDK version and the configured sdk_app_id.
  EXPECT_NE(expected["user_agent"].get<std::string>().find("vesk-sdk-ios/2.6.18 (1001)"),
            std::string::npos);

  // A display name that is not a text gives the empty name.
  info["CFBundleDisplayName"] = 5;
  app.writeInfo(info);
  // Each call builds the properties anew, so the changed bundle shows without a new start. The key
  // stays, with an empty text, rather than being left out.
  EXPECT_EQ(ThinkingDataManager::superProperties()["sdk_app_name"], "");
}

// The event type chooses the event's name and the prefix of its keys, and the step supplies the id
// and the name. Both instances get the same event, so the checks alternate between them.
TEST_F(ThinkingDataManagerTest, StepPropertiesPerEventType) {
  startBoth();
  const auto sdk = ThinkingDataManager::sdkInstance();
  const auto game = ThinkingDataManager::gameInstance();

  ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT,
                                   ThinkingEvent::LOGIN_START());
  const json loginStart = {{"sdk_login_event_id", 1011}, {"sdk_login_event_name", "login_start"}};
  EXPECT_EQ(lastEvent(sdk), loginStart);  // no failure keys, not even null ones; no pay_type
  EXPECT_EQ(lastEvent(game), loginStart);
  EXPECT_EQ(sdk->events().back().name, "sdk_login");

  // The failure code is passed as json and keeps its kind: the number 100000 stays a number here,
  // and "E-1" stays a text in the payment below.
  ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT,
                                   ThinkingEvent::INIT_FAIL(), json(100000), "配置加载失败");
  EXPECT_EQ(lastEvent(sdk), (json{{"sdk_login_event_id", 1003},
                                  {"sdk_login_event_name", "init_fail"},
                                  {"sdk_login_fail_code", 100000},
                                  {"sdk_login_fail_msg", "配置加载失败"}}));

  ThinkingDataManager::onEventWith(ThinkingEventType::PAY_PROCESS_EVENT, ThinkingEvent::PAY_FAIL(),
                                   json("E-1"), std::nullopt);
  EXPECT_EQ(sdk->events().back().name, "sdk_pay");
  // A code without a message sends only the code key, so each failure key depends on its own
  // argument. The pay_type entry appears on payment events and was absent from the login events
  // above.
  EXPECT_EQ(lastEvent(game), (json{{"sdk_pay_event_id", 2013},
                                   {"sdk_pay_event_name", "pay_fail_channel"},
                                   {"sdk_pay_fail_code", "E-1"},
                                   {"pay_type", "apple"}}));

  // The China flavour's own steps go through the same call, names sent exactly as written.
  ThinkingDataManager::onEventWith(ThinkingEventType::PAY_PROCESS_EVENT,
                                   CHThinkingSteps::tq_pay_do_pay_cancel);
  EXPECT_EQ(lastEvent(sdk)["sdk_pay_event_name"], " tq_pay_do_pay_cancel ");
  EXPECT_EQ(lastEvent(sdk)["sdk_pay_event_id"], 2114);
}

// Shows the order of precedence: model fields first, custom entries over them, the step's keys
// last. The currency goes from CNY to USD and the level from 3 to 99, while the custom event id 5
// gives way to 1062.
TEST_F(ThinkingDataManagerTest, CustomEntriesReplaceModelFieldsButNotTheStepOrFailureKeys) {
  startBoth();
  auto model = std::make_shared<ThinkingDataModel>();
  model->currency = "CNY";
  model->roleLevel = "3";
  model->pageSource = "login";
  model->customDict = json{{"currency", "USD"},
                           {"role_level", "99"},
                           {"sdk_login_event_id", 5},
                           {"sdk_login_fail_code", "stale"},
                           {"extra", {{"nested", true}}}};
  // No failure code is passed, yet the custom sdk_login_fail_code must not get through: "stale" is
  // missing from the expected event, so the failure keys belong to the call's arguments alone.
  ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT,
                                   CHThinkingSteps::tq_privacy_police_tip_agree, std::nullopt,
                                   std::nullopt, model);
  EXPECT_EQ(lastEvent(ThinkingDataManager::sdkInstance()),
            (json{{"currency", "USD"},
                  {"role_level", "99"},
                  {"page_source", "login"},
                  {"extra", {{"nested", true}}},
                  {"sdk_login_event_id", 1062},
                  {"sdk_login_event_name", "tq_privacy_police_tip_agree"}}));
  // The model's cpUid is absent: nobody was logged in.
  EXPECT_FALSE(ThinkingDataManager::sdkInstance()->accountId().has_value());
}

// A model that holds a cpUid makes onEventWith log each instance in first and track second, so the
// event that reports the login already belongs to the account.
TEST_F(ThinkingDataManagerTest, CpUidLogsBothInstancesInBeforeTheEvent) {
  startBoth();
  ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT,
                                   ThinkingEvent::LOGIN_SUCCESS(), std::nullopt, std::nullopt,
                                   ThinkingDataModel::withCpUid(std::nullopt));
  for (const auto& instance :
       {ThinkingDataManager::sdkInstance(), ThinkingDataManager::gameInstance()}) {
    const auto calls = instance->calls();
    // Guards the size() - 2 below: the type is unsigned, so with a single call the index would
    // wrap round to a huge value.
    ASSERT_GE(calls.size(), 2u);
    // Looks from the end of the list, because the calls made by the start and by startBoth come
    // before these two.
    EXPECT_EQ(calls[calls.size() - 2].operation, "login");
    EXPECT_EQ(calls[calls.size() - 2].argument, "");  // none becomes the empty id, still sent
    EXPECT_EQ(calls.back().operation, "track");
    // The account id travels on the event itself and is not one of its properties, as the next
    // check confirms.
    EXPECT_EQ(instance->events().back().accountId, "");
    EXPECT_FALSE(lastEvent(instance).contains("cpUid"));
  }

  ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT,
                                   ThinkingEvent::LOGIN_SUCCESS(), std::nullopt, std::nullopt,
                                   ThinkingDataModel::withCpUid("cp-9"));
  EXPECT_EQ(ThinkingDataManager::gameInstance()->events().back().accountId, "cp-9");
  // Logging out clears the account on both instances, not just on the one whose event was checked.
  ThinkingDataManager::onLogout();
  EXPECT_FALSE(ThinkingDataManager::sdkInstance()->accountId().has_value());
  EXPECT_FALSE(ThinkingDataManager::gameInstance()->accountId().has_value());
}

// Follows the role through its life: stored by onCreateRole, replaced by onEnterGame, overridden
// for one event by a model, and dropped by onLogout.
TEST_F(ThinkingDataManagerTest, EventsCarryTheLatestRoleUntilLogout) {
  startBoth();
  const auto sdk = ThinkingDataManager::sdkInstance();
  const json noRole = {{"sdk_login_event_id", 1011}, {"sdk_login_event_name", "login_start"}};
  // The same step is sent before and after the logout, so any difference between the two events
  // comes from the role.
  auto track = [] {
    ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT,
                                     ThinkingEvent::LOGIN_START());
  };

  ThinkingDataManager::onCreateRole(role("r1", "1"));
  EXPECT_TRUE(sdk->events().empty());  // creating a role tracks nothing
  track();
  // The role's six properties are merged with the step's two in one flat object.
  EXPECT_EQ(lastEvent(sdk), (json{{"role_id", "r1"},
                                  {"role_name", "name-r1"},
                                  {"role_level", "1"},
                                  {"role_viplevel", "vip-r1"},
                                  {"server_id", "s-r1"},
                                  {"server_name", "server-r1"},
                                  {"sdk_login_event_id", 1011},
                                  {"sdk_login_event_name", "login_start"}}));

  // Entering the game both stores the role and tracks a step. The new role must be stored first,
  // since this very event already carries r2 and not r1.
  ThinkingDataManager::onEnterGame(role("r2", "20"));
  EXPECT_EQ(lastEvent(sdk)["sdk_login_event_id"], 1062);
  // The id 1062 is also that of tq_privacy_police_tip_agree, so the name is needed to tell the two
  // steps apart.
  EXPECT_EQ(lastEvent(sdk)["sdk_login_event_name"], "role_login_success");
  EXPECT_EQ(lastEvent(sdk)["role_id"], "r2");
  EXPECT_EQ(ThinkingDataManager::gameInstance()->events().back().properties["role_id"], "r2");

  // The step's own role level wins over the role's.
  auto model = std::make_shared<ThinkingDataModel>();
  // Differs from the 20 of the stored role, so the check can tell which source was used.
  model->roleLevel = "21";
  ThinkingDataManager::onEventWith(ThinkingEventType::PAY_PROCESS_EVENT, ThinkingEvent::PAY_START(),
                                   std::nullopt, std::nullopt, model);
  EXPECT_EQ(lastEvent(sdk)["role_level"], "21");
  // The override works key by key: the level comes from the model, while the name still comes from
  // r2.
  EXPECT_EQ(lastEvent(sdk)["role_name"], "name-r2");

  ThinkingDataManager::onLogout();
  EXPECT_EQ(ThinkingDataManager::currentRole(), nullptr);
  track();
  // An exact match shows that no role key stays behind after the logout, not even with an empty
  // value.
  EXPECT_EQ(lastEvent(sdk), noRole);
}

// Nothing is configured or started here, so the log must not depend on an instance being there,
// and every call must accept having none.
TEST_F(ThinkingDataManagerTest, TrackingInfoIsLoggedEvenWithoutInstances) {
  // The constructor's argument becomes is_auto_login=true in the line expected below.
  auto model = std::make_shared<ThinkingDataModel>(true);
  ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT,
                                   CHThinkingSteps::tq_login_do_login_success, std::nullopt,
                                   std::nullopt, model);
  ThinkingDataManager::onEnterGame(role("r1", "1"));  // no instance: only the log line
  ThinkingDataManager::onLogout();
  EXPECT_EQ(ThinkingDataManager::getThinkingDistinctID(), std::nullopt);
  // The role of onEnterGame is not in its log line, which shows only the step, and onLogout adds
  // no line to this category.
  EXPECT_EQ(trackingLines(),
            (std::vector<std::string>{
                "level=info msg=Tracking info is_auto_login=true sdk_login_event_id=1112 "
                "sdk_login_event_name=tq_login_do_login_success",
                "level=info msg=Tracking info sdk_login_event_id=1062 "
                "sdk_login_event_name=role_login_success"}));
}

// One thread keeps replacing and dropping the role while another tracks payment steps, each of
// which picks up the current role. How they interleave is left open; the test checks only that
// every event is consistent in itself.
TEST_F(ThinkingDataManagerTest, RoleReplacedWhileTheKitBuildsEventsOnOtherThreads) {
  startBoth();
  const auto sdk = ThinkingDataManager::sdkInstance();
  std::atomic<bool> done{false};
  std::thread game([&done] {
    for (int i = 0; i < 200; ++i) {
      // Id and level share the number, so the pair "r17" and "17" belongs together, and "r17" with
      // "18" would reveal a mix of two roles.
      ThinkingDataManager::onCreateRole(role("r" + std::to_string(i), std::to_string(i)));
      // Drops the role after rounds 0, 3, 6 and so on, so that events without a role can occur as
      // well.
      if (i % 3 == 0) ThinkingDataManager::onLogout();
    }
    done = true;
  });
  std::thread payment([] {
    for (int i = 0; i < 200; ++i) {
      ThinkingDataManager::onEventWith(ThinkingEventType::PAY_PROCESS_EVENT,
                                       CHThinkingSteps::tq_pay_page_open);
    }
  });
  // Both threads must have ended before the events are read, so the loop below sees a finished
  // list and the checks run on the test's own thread.
  game.join();
  payment.join();
  ASSERT_TRUE(done);
  // Each event carries one whole role or none.
  for (const auto& event : sdk->events()) {
    if (!event.properties.contains("role_id")) {
      // An event without role_id must lack the other role data too; a server name on its own would
      // mean a half-cleared role.
      EXPECT_FALSE(event.properties.contains("server_name"));
      continue;
    }
    const std::string id = event.properties["role_id"];
    // Cuts off the leading "r": for "r17" the level must be "17", and on the next line the server
    // name "server-r17".
    EXPECT_EQ(event.properties["role_level"], id.substr(1));
    EXPECT_EQ(event.properties["server_name"], "server-" + id);
  }
}

// Checks how the text of a pay result becomes a model. Each field is read on its own, and one that
// is missing or of the wrong kind stays without a value while the rest are kept.
TEST(ThinkingDataModelTest, ProductAndPayResultModels) {
  struct Case {
    const char* text;
    std::optional<std::string> orderId, productID, productName, currency, gameTradeNo, roleLevel;
    std::optional<double> payAmount;
  };
  // Values are not converted: an orderId of 17 does not become "17", nor does a paidAmount of "6"
  // become 6.0. Text that is not JSON, or is not an object, gives a model with nothing set.
  const std::vector<Case> cases = {
      {R"({"order":{"orderId":"SDK-1","gameTradeNo":"G-1"},
           "product":{"productId":"p.6","productName":"60 gems","paidAmount":6,
                      "currencyName":"CNY","gameTradeNo":"G-1","roleLevel":"12"}})",
       "SDK-1", "p.6", "60 gems", "CNY", "G-1", "12", 6.0},
      // No order object: the product still counts.
      {R"({"product":{"productName":"60 gems","paidAmount":0.99}})", std::nullopt, std::nullopt,
       "60 gems", std::nullopt, std::nullopt, std::nullopt, 0.99},
      // Members of the wrong kind are left out.
      {R"({"order":{"orderId":17},"product":{"productId":6,"paidAmount":"6","roleLevel":3}})",
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      {R"({"order":"SDK-1","product":["p.6"]})", std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
      {"[1]", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The result is dereferenced at once for every row, so buildDataModel has to return a model
    // even for "abc", never a null pointer.
    const auto model = ThinkingDataModel::buildDataModel(c.text);
    EXPECT_EQ(model->orderId, c.orderId);
    EXPECT_EQ(model->productID, c.productID);
    EXPECT_EQ(model->productName, c.productName);
    EXPECT_EQ(model->currency, c.currency);
    EXPECT_EQ(model->gameTradeNo, c.gameTradeNo);
    EXPECT_EQ(model->roleLevel, c.roleLevel);
    // Exact comparison of doubles works here because 0.99 in the text and 0.99 in the table round
    // to the same value.
    EXPECT_EQ(model->payAmount, c.payAmount);
    // These optionals are tested for presence, not content: an isAutoLogin holding false would
    // count as set and fail the check.
    EXPECT_FALSE(model->cpUid || model->isAutoLogin || model->customDict || model->pageSource ||
                 model->roleVipLevel);
  }

  // An absent id becomes an empty text, not an absent field. The difference matters to
  // onEventWith, which logs in when the field is present and leaves the account alone when it is
  // not.
  EXPECT_EQ(ThinkingDataModel::withCpUid(std::nullopt)->cpUid, "");
  EXPECT_EQ(ThinkingDataModel::withCustomDict(json{{"k", 1}})->customDict, (json{{"k", 1}}));
  EXPECT_FALSE(ThinkingDataModel(false).cpUid.has_value());
  // Passes only if false was really stored, since an optional without a value is not equal to
  // false.
  EXPECT_EQ(ThinkingDataModel(false).isAutoLogin, false);
}

// Takes a pay result from its text to the sent event, where several fields change their names:
// productName goes out as money_type, paidAmount as money and gameTradeNo as game_order_id.
TEST_F(ThinkingDataManagerTest, PayResultIsSentUnderTheOrderAndProductKeys) {
  startBoth();
  const auto model = ThinkingDataModel::buildDataModel(
      R"({"order":{"orderId":"SDK-1","gameTradeNo":"G-1"},
          "product":{"productId":"p.6","productName":"60 gems","paidAmount":6,
                     "currencyName":"CNY","gameTradeNo":"G-1","roleVipLevel":"2"}})");
  ThinkingDataManager::onEventWith(ThinkingEventType::PAY_PROCESS_EVENT,
                                   ThinkingEvent::PAY_CANCEL(), std::nullopt, std::nullopt, model);
  const json sent = lastEvent(ThinkingDataManager::sdkInstance());
  // The exact match also shows that absent fields, such as the role level and the failure keys,
  // are left out rather than sent as null.
  EXPECT_EQ(sent, (json{{"sdk_order_id", "SDK-1"},
                        {"product_id", "p.6"},
                        {"money_type", "60 gems"},
                        {"money", 6.0},
                        {"currency", "CNY"},
                        {"game_order_id", "G-1"},
                        {"role_viplevel", "2"},
                        {"sdk_pay_event_id", 2014},
                        {"sdk_pay_event_name", "pay_cancel_channel"},
                        {"pay_type", "apple"}}));
  // The json library treats 6 and 6.0 as equal, so the comparison above would accept an integer.
  // This makes sure the amount goes out as a floating-point number although the text holds a plain
  // 6.
  EXPECT_TRUE(sent["money"].is_number_float());
}

TEST(ThinkingEventTypeTest, RawValuesAndKeys) {
  EXPECT_EQ(thinkingEventTypeFromRaw("sdk_login"), ThinkingEventType::LOGIN_PROCESS_EVENT);
  EXPECT_EQ(thinkingEventTypeFromRaw("sdk_pay"), ThinkingEventType::PAY_PROCESS_EVENT);
  // Only the exact raw text is recognised: another case, a trailing blank or the enumerator's own
  // name gives no value.
  for (const char* other : {"", "SDK_PAY", "sdk_pay ", "LOGIN_PROCESS_EVENT"}) {
    EXPECT_FALSE(thinkingEventTypeFromRaw(other).has_value()) << other;
  }
  // Each key is the raw value "sdk_pay" followed by its own ending, which keeps payment keys apart
  // from the login ones.
  const auto pay = ThinkingDataManager::eventKeys(ThinkingEventType::PAY_PROCESS_EVENT);
  EXPECT_EQ(pay.eventId, "sdk_pay_event_id");
  EXPECT_EQ(pay.eventName, "sdk_pay_event_name");
  EXPECT_EQ(pay.failCode, "sdk_pay_fail_code");
  EXPECT_EQ(pay.failMsg, "sdk_pay_fail_msg");
  const ThinkingStep payFail = ThinkingEvent::PAY_FAIL();
  EXPECT_EQ(payFail.code, 2013);
  // The evenID member holds the text that is sent as the event's name; the number sent as its id
  // is in code.
  EXPECT_EQ(ThinkingEvent::PAY_FAIL().evenID, "pay_fail_channel");
}
