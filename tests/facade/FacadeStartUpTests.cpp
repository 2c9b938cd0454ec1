// The facade's start-up: the Global sequence, the choice of flavour, a second sdkInitialize, and
// what the game's calls do while no implementation is stored.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Global/DaduDIDGB.h"
#include "Global/GBPayService.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/EnterGameEvent.h"
#include "VeskAPI/EventDispatcher.h"
#include "VeskAPI/ItemConsumeEvent.h"
#include "VeskAPI/ModuleRegistry.h"
#include "VeskAPI/RouterManager.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/VeskHUD.h"
#include "facade/FacadeTestSupport.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIApplicationTesting.h"

using namespace VeskAPI;
using namespace VeskTesting;
using nlohmann::json;
using Strings = std::vector<std::string>;

namespace {

const std::string kConfigFileFailure =
    R"({"channel":{"code":999,"msg":""},"sdk":{"code":100000,"msg":"加载配置文件失败"}})";

bool globalStarted() { return dynamic_cast<DaduDIDGB*>(DaduDID::shared().sdk().get()) != nullptr; }

// A login module that keeps what the start-up hands it, in the order the modules are started, with
// the steps tracked and the payment state at that moment.
std::vector<json>& startedModules() {
  static std::vector<json> started;
  return started;
}
class RecordingLoginModule : public RouterManager {
 protected:
  void handleInitThirdPart(VeskModuleName kind, const json& settings,
                           const std::string& thinkingDistinctId) override {
    startedModules().push_back({{"kind", rawValue(kind)},
                                {"settings", settings},
                                {"distinctId", thinkingDistinctId},
                                {"steps", trackedSteps()},
                                {"payPrepared", GBPayService::shared().storeKit2Enabled()}});
  }
};

}  // namespace

// ---- Global start-up ----

TEST_F(GlobalFacadeTest, SuccessTracksBothStepsAndAnswersBeforeReturning) {
  startGlobal();  // asserts the success callback arrived within the call

  EXPECT_EQ(delegate->timeline(),
            (Strings{"step init_start", "step init_success", "onInitNotifierSuccess"}));
  const auto events = trackedEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["sdk_login_event_id"], 1001);
  EXPECT_EQ(events[1]["sdk_login_event_id"], 1002);
  EXPECT_FALSE(events[1].contains("sdk_login_fail_code"));
  // The game's instance receives the same steps.
  ASSERT_NE(ThinkingDataManager::gameInstance(), nullptr);
  EXPECT_EQ(ThinkingDataManager::gameInstance()->events().size(), 2u);
  EXPECT_TRUE(globalStarted());
  EXPECT_TRUE(logs.containing("dadudid_config.json").empty());  // read twice, used without a word

  // Payment always allows the asynchronous store interface, whatever the options say.
  EXPECT_TRUE(GBPayService::shared().storeKit2Enabled());
  EXPECT_EQ(GBPayService::shared().verifyOrderRetryCount(), 5);

  // The LINE and Naver modules are looked up in this order; the test program has neither.
  Strings lookups;
  for (const auto& line : logs.containing("模块加载失败")) {
    lookups.push_back(line.find("VeskLineLogin 模块加载失败") != std::string::npos    ? "line"
                      : line.find("VeskNaverLogin 模块加载失败") != std::string::npos ? "naver"
                                                                                      : line);
  }
  EXPECT_EQ(lookups, (Strings{"line", "naver"}));
}

TEST_F(GlobalFacadeTest, LoginModulesStartWithTheirSettingsAndTheDistinctId) {
  ModuleRegistry::registerClass("VeskLineLogin.LineLoginManager",
                                [] { return std::make_shared<RecordingLoginModule>(); });
  ModuleRegistry::registerClass("VeskNaverLogin.NaverLoginManager",
                                [] { return std::make_shared<RecordingLoginModule>(); });
  startGlobal();

  // Started after "init_start" and the payment set-up, before the success.
  const std::string distinctId = ThinkingDataManager::sdkInstance()->distinctId();
  const json steps = Strings{"init_start"};
  EXPECT_EQ(
      startedModules(),
      (std::vector<json>{
          {{"kind", "VeskLineLogin.LineLoginManager"},
           {"settings", {{"channel_id", "line-channel"}}},
           {"distinctId", distinctId},
           {"steps", steps},
           {"payPrepared", true}},
          {{"kind", "VeskNaverLogin.NaverLoginManager"},
           {"settings",
            {{"app_id", "naver-id"}, {"app_key", "naver-secret"}, {"app_name", "Naver Game"}}},
           {"distinctId", distinctId},
           {"steps", steps},
           {"payPrepared", true}}}));
  EXPECT_TRUE(logs.containing("模块加载失败").empty());
}

// The toast settings come from the options; the plain sdkInitialize(delegate) uses the defaults.
struct ToastCase {
  const char* name;
  bool withOptions;
  bool enabled;
  double duration;
};
void PrintTo(const ToastCase& c, std::ostream* os) { *os << c.name; }

class GlobalToastOptionsTest : public GlobalFacadeTest,
                               public ::testing::WithParamInterface<ToastCase> {};

TEST_P(GlobalToastOptionsTest, OptionsSetTheToastSwitchAndDuration) {
  const auto& c = GetParam();
  VeskHUD::toastEnabled = !c.enabled;  // so the start-up must write it
  VeskHUD::toastDurationSeconds = 9.0;
  writeConfigFile(globalConfigFile());
  if (c.withOptions) {
    DaduDIDOptions options;
    options.toastEnabled = false;
    options.toastDurationSeconds = 5;
    options.storeKit2Enabled = false;
    options.logFileEnabled = true;
    facade().sdkInitialize(options, delegate);
  } else {
    facade().sdkInitialize(delegate);
  }
  EXPECT_EQ(delegate->callNames(), Strings{"onInitNotifierSuccess"});
  EXPECT_EQ(VeskHUD::toastEnabled.load(), c.enabled);
  EXPECT_EQ(VeskHUD::toastDurationSeconds.load(), c.duration);
  EXPECT_TRUE(GBPayService::shared().storeKit2Enabled());
}

INSTANTIATE_TEST_SUITE_P(Cases, GlobalToastOptionsTest,
                         ::testing::Values(ToastCase{"off_for_five_seconds", true, false, 5.0},
                                           ToastCase{"defaults", false, true, 2.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A configuration file that cannot be used ends the start-up with the failure, sent straight to
// the delegate before sdkInitialize returns; analytics never start and nothing is tracked. The game
// hears only 100000: one error line of the SDK's log names the file and why it was not used.
struct ConfigFileCase {
  const char* name;
  const char* file;  // nullptr: no file in the bundle; "/": a folder in its place
  const char* why;   // what the error line says of the file
};
void PrintTo(const ConfigFileCase& c, std::ostream* os) { *os << c.name; }

class GlobalConfigFileFailureTest : public GlobalFacadeTest,
                                    public ::testing::WithParamInterface<ConfigFileCase> {};

TEST_P(GlobalConfigFileFailureTest, FailsWithoutTrackingAnythingAndLogsWhy) {
  const auto& c = GetParam();
  if (c.file && std::string(c.file) == "/") {
    std::filesystem::create_directories(app.bundlePath() + "/dadudid_config.json");
  } else if (c.file) {
    app.writeBundleFile("dadudid_config.json", c.file);
  }
  facade().sdkInitialize(DaduDIDOptions(), delegate);

  const auto calls = delegate->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "onInitNotifierFailureWithResult");
  EXPECT_EQ(calls[0].argument, kConfigFileFailure);
  EXPECT_TRUE(VeskPlatform::AnalyticsKit::startRequests().empty());
  EXPECT_EQ(ThinkingDataManager::sdkInstance(), nullptr);
  EXPECT_TRUE(logs.containing("Tracking info").empty());
  EXPECT_EQ(configModel(), nullptr);
  EXPECT_TRUE(globalStarted());  // the implementation is kept, without a configuration

  const auto lines = logs.containing("dadudid_config.json");
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(logs.all());
  EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlobalConfigFileFailureTest,
    ::testing::Values(
        ConfigFileCase{"missing", nullptr, "missing from the app bundle"},
        ConfigFileCase{"a_folder", "/", "unreadable"}, ConfigFileCase{"empty", "", "not JSON"},
        ConfigFileCase{"not_json", "{project", "not JSON"},
        ConfigFileCase{"an_array", R"([{"project":{}}])", "not a JSON object"},
        ConfigFileCase{"no_project", R"({"sdk_app_id":"1001"})", R"(no "project" object)"},
        ConfigFileCase{"project_not_an_object", R"({"project":"1001"})", R"(no "project" object)"},
        ConfigFileCase{"sdk_server_in_plain_http",
                       R"({"project":{"sdk_host_domain":"http://sdk.example.com/"}})",
                       "sdk_host_domain of dadudid_config.json refused"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Choice of flavour ----

// Without "DaduDIDAppId" the China start-up refuses at once and stores nothing, while the Global
// one stores its implementation and fails on the missing configuration file: the two are told
// apart without depending on the rest of the China start-up. A text that is neither region name
// ("domestic", "oversea") still selects Global, with one warning per process naming "domestic".
struct RegionCase {
  const char* name;
  json region;  // null: the setting is absent
  bool global;
  bool warned = false;
};
void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.name; }

class RegionTest : public FacadeTest, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(RegionTest, OnlyATextOtherThanDomesticSelectsGlobal) {
  const auto& c = GetParam();
  auto info = TestApp::defaultInfo();
  info.erase("DaduDIDAppId");
  if (!c.region.is_null()) info["DaduDIDRegion"] = c.region;
  app.writeInfo(info);

  facade().sdkInitialize(delegate);

  const auto calls = delegate->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "onInitNotifierFailureWithResult");
  const std::string message = failurePart(calls[0].argument)["sdk"]["msg"];
  EXPECT_EQ(globalStarted(), c.global);
  if (c.global) {
    EXPECT_EQ(calls[0].argument, kConfigFileFailure);
  } else {
    EXPECT_EQ(facade().sdk(), nullptr);
    EXPECT_EQ(message.rfind("[DaduDID] ", 0), 0u) << message;
  }
  const auto warnings = logs.containing("DaduDIDRegion");
  ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u);
  if (c.warned) {
    EXPECT_NE(warnings[0].find("\"domestic\""), std::string::npos) << warnings[0];
  }
  facade().sdkInitialize(delegate);  // the start-up failed, so it runs again: no second warning
  EXPECT_EQ(delegate->calls().size(), 2u);
  EXPECT_EQ(logs.containing("DaduDIDRegion").size(), c.warned ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RegionTest,
                         ::testing::Values(RegionCase{"absent", json(), false},
                                           RegionCase{"a_number", 7, false},
                                           RegionCase{"domestic", "domestic", false},
                                           RegionCase{"capitalised", "Domestic", true, true},
                                           RegionCase{"oversea", "oversea", true},
                                           RegionCase{"global", "global", true, true},
                                           RegionCase{"empty_text", "", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Calls while no implementation is stored ----

// Before any sdkInitialize there is no delegate to answer; the login and pay toasts still show.
TEST_F(FacadeTest, BeforeAnyStartUpLoginAndPayOnlyShowTheToast) {
  facade().accountLogin(R"({"accountType":"1"})", nullptr);
  EXPECT_EQ(shownToast(), "请先完成初始化");
  VeskPlatform::ProgressHUDTesting::reset();
  facade().pay(R"({"productId":"p1"})");
  EXPECT_EQ(shownToast(), "请先完成初始化");
  EXPECT_EQ(facade().getUserInfo(), std::nullopt);
  EXPECT_EQ(facade().sdk(), nullptr);
}

// The application hooks do not need a start-up: they reach the present modules at once.
namespace {
Strings& hookCalls() {
  static Strings calls;
  return calls;
}
class RecordingHookModule : public RouterManager {
 protected:
  void handleDidFinishLaunching(VeskPlatform::UIApplication&,
                                const std::optional<json>& launchOptions) override {
    hookCalls().push_back("launch " + (launchOptions ? launchOptions->dump() : "none"));
  }
  void handleOpenURL(VeskPlatform::UIApplication&, const VeskPlatform::URL& url,
                     const json&) override {
    hookCalls().push_back("open " + url.absoluteString());
  }
};
}  // namespace

TEST_F(FacadeTest, ApplicationHooksReachModulesBeforeAnyStartUp) {
  ModuleRegistry::registerClass("VeskBDASignal.BDASignal",
                                [] { return std::make_shared<RecordingHookModule>(); });
  auto& application = VeskPlatform::UIApplication::shared();
  facade().application(application, json{{"source", "push"}});
  facade().application(application, std::nullopt);
  facade().application(application, *VeskPlatform::URL::make("game1001://login?code=1"),
                       json::object());
  EXPECT_EQ(hookCalls(), (Strings{R"(launch {"source":"push"})", "launch none",
                                  "open game1001://login?code=1"}));
  EXPECT_EQ(facade().sdk(), nullptr);
}

// A refused China start-up (the app id is missing) keeps the delegate and stores no
// implementation: login and pay answer with their failures, everything else does nothing.
TEST_F(FacadeTest, WithoutAnImplementationOnlyLoginAndPayAnswer) {
  auto info = TestApp::defaultInfo();
  info.erase("DaduDIDAppId");
  app.writeInfo(info);
  facade().sdkInitialize(delegate);
  ASSERT_EQ(delegate->callNames(), Strings{"onInitNotifierFailureWithResult"});
  ASSERT_EQ(facade().sdk(), nullptr);
  VeskPlatform::MainQueue::shared().drain();
  VeskPlatform::ProgressHUDTesting::reset();
  VeskPlatform::UIApplicationTesting::reset();

  facade().accountLogin(R"({"accountType":"1"})", nullptr);
  EXPECT_EQ(shownToast(), "请先完成初始化");
  VeskPlatform::ProgressHUDTesting::reset();
  facade().pay(R"({"productId":"p1","gameTradeNo":"g1"})");
  EXPECT_EQ(shownToast(), "请先完成初始化");
  VeskPlatform::ProgressHUDTesting::reset();

  auto calls = delegate->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].name, "onAccountLoginFailureWithResult");
  EXPECT_EQ(failurePart(calls[1].argument), failure(100010, "请先完成初始化"));
  EXPECT_EQ(calls[2].name, "onPayFailureWithResult");
  EXPECT_EQ(failurePart(calls[2].argument), failure(200050, "请先完成初始化"));

  int posted = 0;
  EventDispatcher::shared().registerHandler<EnterGameEvent>(
      [&posted](const std::shared_ptr<EnterGameEvent>&) { ++posted; });
  EventDispatcher::shared().registerHandler<ItemConsumeEvent>(
      [&posted](const std::shared_ptr<ItemConsumeEvent>&) { ++posted; });
  facade().accountLogout();
  facade().accountBind(R"({"accountType":7})");
  facade().accountDelete(R"({"roleID":"r1","serverID":"s1"})");
  facade().socialShare(R"({"platform":"facebook"})");
  facade().socialShare(DaduDIDShareOptions(0, "text", std::nullopt), nullptr);
  facade().openBrowser(R"({"url":"https://www.example.com/"})");
  facade().onEnterGame(R"({"roleId":"r1"})");
  facade().onCreateRole(R"({"roleId":"r1"})");
  facade().statisticsGameShippedFinish(R"({"platTradeNo":"T1"})");
  facade().statisticsPaidReportWithVolume(R"({"data":{"volumeData":"6.00"}})");
  facade().updateUserInfo(nullptr);

  EXPECT_EQ(delegate->calls().size(), 3u);
  EXPECT_EQ(posted, 0);
  EXPECT_TRUE(VeskPlatform::UIApplication::shared().openedURLs().empty());
  EXPECT_EQ(shownToast(), "");
  EXPECT_EQ(facade().getUserInfo(), std::nullopt);
}

// ---- A second sdkInitialize ----

TEST_F(GlobalFacadeTest, AfterASuccessASecondCallOnlyReplacesTheDelegate) {
  startGlobal();
  const auto first = delegate;
  auto second = std::make_shared<RecordingDelegate>();
  const auto sdkBefore = facade().sdk();

  DaduDIDOptions options;
  options.toastEnabled = false;
  facade().sdkInitialize(options, second);

  EXPECT_EQ(first->callNames(), Strings{"onInitNotifierSuccess"});
  EXPECT_TRUE(second->calls().empty());
  EXPECT_EQ(trackedSteps(), (Strings{"init_start", "init_success"}));
  EXPECT_EQ(facade().sdk(), sdkBefore);
  EXPECT_TRUE(VeskHUD::toastEnabled.load());

  facade().accountLogin(R"({"accountType":"1"})", nullptr);
  ASSERT_TRUE(waitForCalls(*second, 1));
  EXPECT_EQ(first->callNames(), Strings{"onInitNotifierSuccess"});
  EXPECT_EQ(second->callNames(), Strings{"onAccountLoginFailureWithResult"});
}

TEST_F(GlobalFacadeTest, AfterAFailureASecondCallStartsAgain) {
  facade().sdkInitialize(DaduDIDOptions(), delegate);
  ASSERT_EQ(delegate->callNames(), Strings{"onInitNotifierFailureWithResult"});

  writeConfigFile(globalConfigFile());
  auto second = std::make_shared<RecordingDelegate>();
  facade().sdkInitialize(DaduDIDOptions(), second);

  EXPECT_EQ(delegate->callNames(), Strings{"onInitNotifierFailureWithResult"});
  EXPECT_EQ(second->timeline(),
            (Strings{"step init_start", "step init_success", "onInitNotifierSuccess"}));
  EXPECT_TRUE(globalStarted());
  ASSERT_NE(configModel(), nullptr);
  EXPECT_EQ(configModel()->lineAppChannelId, "line-channel");
  EXPECT_TRUE(Util::isFirstActive());  // the retry still sees the app's first activation
}
