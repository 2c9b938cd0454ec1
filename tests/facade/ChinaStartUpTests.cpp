// The China flavour's start-up through the facade against the server emulator: the order of the
// callbacks and analytics steps, the app-bundle settings, a failed remote configuration, and what
// the configuration starts (modules, crash reporter, BDASignal switch, payment, carrier kit,
// Passport configuration).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/CHConfigManager.h"
#include "China/CHPayServiceV2.h"
#include "China/DaduDIDCH.h"
#include "China/GlobalPassportConfig.h"
#include "NetWorking/API/RequestTimeout.h"
#include "Support/InfoPlist.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/ModuleRegistry.h"
#include "VeskAPI/RouterManager.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/VeskHTTPClient.h"
#include "VeskAPI/VeskHUD.h"
#include "facade/ChinaTestSupport.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/network/HTTPSessionTesting.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "support/listener/OwnProcess.h"

using namespace VeskAPI;
using nlohmann::json;
using ::testing::HasSubstr;
using VeskPlatform::CarrierLoginKit;
using VeskPlatform::CrashReporter;
using VeskTesting::ChinaTest;

namespace {

// The start-up of a new process: the facade keeps the implementation it stored, and each module
// kind is looked up once (a test's recording modules must be registered before that). Each test
// runs in a process of its own.
class ChinaStartUp : public ChinaTest {
 protected:
  void SetUp() override {
    VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
    ChinaTest::SetUp();
  }
};

TEST_F(ChinaStartUp, ServerConfigurationLeadsToSuccessBeforeTheKitAndPassportAnswer) {
  bool kitAnsweredFirst = true, passportAnsweredFirst = true;
  delegate->onCall = [&](const std::string& call) {
    if (call != "initSuccess") return;
    kitAnsweredFirst = logged("shanyan初始化");
    passportAnsweredFirst = logged("Get passport config");
  };
  DaduDID::shared().sdkInitialize(delegate);
  EXPECT_TRUE(delegate->calls().empty());  // the configuration comes from the server, later
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  EXPECT_FALSE(kitAnsweredFirst);
  EXPECT_FALSE(passportAnsweredFirst);

  EXPECT_NE(std::dynamic_pointer_cast<DaduDIDCH>(DaduDID::shared().sdk()), nullptr);
  ASSERT_NE(configModel(), nullptr);
  EXPECT_EQ(configModel()->sdk_app_id, "1001");
  EXPECT_TRUE(logged("收到 CHConfig 回调"));
  // The first step is the success: the China start-up tracks no "init_start".
  ASSERT_FALSE(steps().empty());
  EXPECT_EQ(steps().front(), "1002 init_success");
  EXPECT_THAT(steps(), ::testing::Not(::testing::Contains(HasSubstr("init_start"))));

  // Switches, payment, carrier kit and Passport configuration from the served configuration.
  EXPECT_TRUE(VeskHUD::toastEnabled);
  EXPECT_EQ(VeskHUD::toastDurationSeconds, 2.0);
  EXPECT_EQ(CHPayServiceV2::shared().verifyOrderRetryCount(), 5u);
  EXPECT_FALSE(CHPayServiceV2::shared().usesStoreKit2());
  EXPECT_TRUE(logged("初始化 StoreKit1"));
  auto& kit = CarrierLoginKit::shared();
  EXPECT_EQ(kit.initializedAppId(), "emu-oneclick-1001");
  EXPECT_EQ(kit.preGetPhoneTimeout(), 6.0);
  EXPECT_EQ(kit.preGetPhoneCount(), 1);
  EXPECT_TRUE(logged("shanyan初始化成功"));
  const auto prefetched = logs->containing("预取号成功");
  ASSERT_EQ(prefetched.size(), 1u);
  EXPECT_THAT(prefetched[0], HasSubstr("138****0000"));
  EXPECT_TRUE(logged("Get passport config true"));
  EXPECT_TRUE(isPassportConfigLoaded());
  EXPECT_EQ(GlobalPassportConfig::captchaH5Url(), emulator.passportUrl() + "/captcha");
}

TEST_F(ChinaStartUp, AFreshCachedConfigurationSucceedsWithinTheCallAndPassportIsAskedNextTask) {
  // A first fetch fills the cache.
  VeskHTTPClient::initSession(VeskHTTPClientOptions(15));
  CHConfigManager first;
  bool fetched = false;
  first.completion = [&](const CHConfigManager::ConfigResult& r) { fetched = r.ok(); };
  first.prepareRequest();
  ASSERT_TRUE(runUntil([&] { return fetched; }));

  // The Passport public key that the first encryption of a personal field (the device id of every
  // Passport request) imports into the app's keychain store.
  auto passportKeyImported = [] {
    return VeskPlatform::Keychain("RSA", "keys").getData("RSAUtil_PubKey").ok();
  };
  ASSERT_FALSE(passportKeyImported());

  DaduDID::shared().sdkInitialize(delegate);
  EXPECT_EQ(delegate->calls(), std::vector<std::string>{"initSuccess"});
  EXPECT_EQ(emulator.requests("/config/").size(), 1u);
  // The call did not form the Passport configuration request: nothing was encrypted.
  EXPECT_FALSE(passportKeyImported());

  // The next pass of the main queue forms and sends it, once and as ever.
  VeskPlatform::MainQueue::shared().drain();
  EXPECT_TRUE(passportKeyImported());
  ASSERT_TRUE(waitForLog("Get passport config true"));
  const auto sent = emulator.requests("/passport/v3/config");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].params["deviceId"], Util::deviceID());
  EXPECT_EQ(sent[0].params["appId"], configModel()->AppID);
  EXPECT_EQ(delegate->calls(), std::vector<std::string>{"initSuccess"});
}

TEST_F(ChinaStartUp, EachMissingAppBundleSettingFailsWithoutStoringTheImplementation) {
  struct Case {
    std::string key;
    json value;  // null: the key is left out
  };
  const std::vector<Case> cases = {
      {"DaduDIDAppId", nullptr},  {"DaduDIDAppId", ""},  {"DaduDIDAppId", 1001},
      {"DaduDIDAppKey", nullptr}, {"DaduDIDAppKey", ""}, {"DaduDIDAppKey", true},
      {"DaduDIDPlanId", nullptr}, {"DaduDIDPlanId", ""}, {"DaduDIDPlanId", 7},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.key + " = " + test.value.dump());
    auto info = VeskTesting::TestApp::defaultInfo();
    info["DaduDIDServerUrl"] = emulator.baseUrl();
    if (test.value.is_null()) {
      info.erase(test.key);
    } else {
      info[test.key] = test.value;
    }
    app->writeInfo(info);
    delegate->clear();
    DaduDID::shared().sdkInitialize(delegate);
    EXPECT_EQ(
        delegate->calls(),
        std::vector<std::string>{
            R"(initFailure {"channel":{"code":999,"msg":""},"sdk":{"code":100000,"msg":"[DaduDID] Please set )" +
            test.key + R"( in info.plst."}})"});
    EXPECT_EQ(DaduDID::shared().sdk(), nullptr);
  }

  // With all three missing, the first in order is named.
  auto info = VeskTesting::TestApp::defaultInfo();
  for (const char* key : {"DaduDIDAppId", "DaduDIDAppKey", "DaduDIDPlanId"}) info.erase(key);
  app->writeInfo(info);
  delegate->clear();
  DaduDID::shared().sdkInitialize(delegate);
  ASSERT_EQ(delegate->calls().size(), 1u);
  EXPECT_THAT(delegate->calls()[0], HasSubstr("Please set DaduDIDAppId in info.plst."));
  VeskPlatform::MainQueue::shared().drain();
  EXPECT_TRUE(emulator.requests("/config/").empty());
}

TEST_F(ChinaStartUp, AFailedRemoteConfigurationLeavesTheFlavourUninitialised) {
  VeskEmulator::Fault badSignature;
  badSignature.serverCode = "-1";
  emulator.injectFault("/config/", badSignature);
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(
      delegate->calls(),
      std::vector<std::string>{
          R"(initFailure {"channel":{"code":999,"msg":""},"sdk":{"code":100000,"msg":"签名错误"}})"});
  const auto reported = logs->containing("msg=签名错误");
  EXPECT_THAT(reported, ::testing::Contains(::testing::AllOf(HasSubstr("level=error"),
                                                             HasSubstr("caller=DaduDIDCH.cpp"))));
  EXPECT_EQ(configModel(), nullptr);
  EXPECT_NE(DaduDID::shared().sdk(), nullptr);  // kept, unconfigured
  EXPECT_EQ(VeskPlatform::AnalyticsKit::instance("vesk_sdk"), nullptr);

  // Login and pay answer that the initialisation is missing; the user text is empty.
  VeskPlatform::MainQueue::shared().drain();
  VeskPlatform::ProgressHUDTesting::reset();
  delegate->clear();
  auto root = std::make_shared<VeskPlatform::UIViewController>();
  DaduDID::shared().accountLogin("{}", root);
  DaduDID::shared().pay(R"({"paidAmount":6,"totalAmount":6,"productUnitPrice":6})");
  EXPECT_EQ(DaduDID::shared().getUserInfo(), "");
  VeskPlatform::MainQueue::shared().drain();
  EXPECT_EQ(
      delegate->calls(),
      (std::vector<std::string>{
          R"(loginFailure {"channel":{"code":999,"msg":""},"sdk":{"code":100010,"msg":"请先完成初始化"}})",
          R"(payFailure {"channel":{"code":999,"msg":""},"order":{"gameTradeNo":"","orderId":""},"product":{},"sdk":{"code":200050,"msg":"请先完成初始化"}})"}));
  EXPECT_EQ(toasts(), (std::vector<std::string>{"请先完成初始化", "请先完成初始化"}));
  EXPECT_TRUE(logged("登录失败，SDK未初始化"));
  EXPECT_TRUE(logged("支付失败，SDK未初始化"));
  EXPECT_TRUE(pages(*root).empty());
}

TEST_F(ChinaStartUp, ATricklingConfigurationServerFailsEachAttemptAtItsTimeoutAndTheRetriesRunOut) {
  using std::chrono::milliseconds;
  // Short, so that six trickled attempts fail in seconds; long enough for each request to reach
  // the server on a loaded machine or a sanitizer build. Set before the start-up makes the session.
  const milliseconds timeout(2000);
  overrideSessionTimeout(timeout);
  const VeskPlatform::HTTPSessionTesting::Recording transfers;
  VeskEmulator::Fault trickle;
  trickle.trickleBytesPerSecond = 2;
  trickle.count = 6;  // the first attempt and its five retries
  emulator.injectFault("/config/", trickle);
  const auto started = std::chrono::steady_clock::now();
  DaduDID::shared().sdkInitialize(delegate);
  int attempt = 1;
  for (int wait : {2, 4, 8, 16, 32}) {
    SCOPED_TRACE(wait);
    ASSERT_TRUE(waitForLog(std::to_string(wait) + ".0秒后开始第" + std::to_string(attempt++)));
    VeskPlatform::MainQueueTesting::advance(VeskPlatform::MainQueue::shared(),
                                            std::chrono::seconds(wait));
  }
  ASSERT_TRUE(runUntil([&] { return !delegate->calls().empty(); }));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(emulator.requests("/config/").size(), 6u);
  ASSERT_EQ(delegate->calls().size(), 1u);
  EXPECT_THAT(delegate->calls()[0], HasSubstr("initFailure"));
  EXPECT_EQ(configModel(), nullptr);
  // Each attempt ran under the short time-out (the trickled reply would take many minutes), so
  // one that is longer fails here however loaded the machine; and none ended before it.
  EXPECT_EQ(transfers.timeoutsMs("/config/"), std::vector<std::int64_t>(6, timeout.count()));
  EXPECT_GE(took, 6 * (timeout - milliseconds(10)));
}

// A module entry class that writes down how the core started it.
struct ModuleStart {
  std::string kind;
  json settings;
  std::string distinctId;
};
std::vector<ModuleStart>& moduleStarts() {
  static std::vector<ModuleStart> starts;
  return starts;
}
class RecordingModule : public RouterManager {
 protected:
  void handleInitThirdPart(VeskModuleName kind, const json& settings,
                           const std::string& thinkingDistinctId) override {
    moduleStarts().push_back({frameworkName(kind), settings, thinkingDistinctId});
  }
};
void registerRecordingModules() {
  for (auto kind : {VeskModuleName::reyun, VeskModuleName::douyinUOP, VeskModuleName::solarEngine,
                    VeskModuleName::douyinOS}) {
    ModuleRegistry::registerClass(rawValue(kind),
                                  [] { return std::make_shared<RecordingModule>(); });
  }
}

TEST_F(ChinaStartUp, TheConfigurationStartsModulesCrashReporterAndTheBdaSignalSwitch) {
  registerRecordingModules();
  VeskEmulator::AppSettings settings;
  settings.channelConfig = {{"reyun_app_key", "rk"},
                            {"reyun_channel_id", "rc"},
                            {"reyun_pay_success_report", "true"},
                            {"solar_engine_enabled", "true"},
                            {"solar_engine_app_key", "sk"},
                            {"solar_engine_pay_success_report", "false"},
                            {"enable_debug_mode", "false"}};
  settings.appConfig = {
      {"sentry_enabled", "true"},
      {"sentry_dsn", "https://key@crash.example/1"},
      {"sentry_debug_mode", "true"},  // not read: debug follows the general switch
      {"sentry_app_hang_timeout_seconds", "3"},
      {"sentry_oom_tracking_enabled", "true"},
      {"sentry_app_hang_tracking_enabled", "true"},
      {"sentry_auto_performance_tracking_enabled", "false"},
      {"douyin_uop_enabled", "true"},
      {"douyin_uop_app_id", "du"},
      {"douyin_uop_app_name", "dn"},
      {"bda_enabled", "true"}};
  emulator.addApp(settings);
  ASSERT_NO_FATAL_FAILURE(startAndSettle());

  const auto instance = ThinkingDataManager::sdkInstance();
  ASSERT_NE(instance, nullptr);
  const std::string distinctId = instance->distinctId();
  const auto& starts = moduleStarts();
  ASSERT_EQ(starts.size(), 4u);
  EXPECT_EQ(starts[0].kind, "VeskReyun");
  EXPECT_EQ(
      starts[0].settings,
      json({{"app_key", "rk"}, {"app_channel_id", "rc"}, {"enable_pay_success_report", true}}));
  EXPECT_EQ(starts[1].kind, "VeskDouyinUOP");
  EXPECT_EQ(starts[1].settings,
            json({{"app_id", "du"}, {"app_name", "dn"}, {"debug_mode", false}}));
  EXPECT_EQ(starts[2].kind, "VeskSolarEngine");
  EXPECT_EQ(starts[2].settings, json({{"solar_engine_app_key", "sk"},
                                      {"solar_engine_enabled", true},
                                      {"solar_engine_pay_success_report", false}}));
  EXPECT_EQ(starts[3].kind, "VeskDouyinOSDK");
  EXPECT_EQ(starts[3].settings, json::object());
  for (const auto& start : starts) EXPECT_EQ(start.distinctId, distinctId) << start.kind;
  EXPECT_TRUE(logged("开始启动 DouyinUOP"));

  EXPECT_TRUE(logged("开始启动 Sentry"));
  const auto options = CrashReporter::options();
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->dsn, "https://key@crash.example/1");
  EXPECT_FALSE(options->debug);
  EXPECT_EQ(options->appHangTimeoutInterval, 3.0);
  EXPECT_TRUE(options->enableWatchdogTerminationTracking);
  EXPECT_TRUE(options->enableAppHangTracking);
  EXPECT_FALSE(options->enableAutoPerformanceTracing);

  EXPECT_EQ(VeskPlatform::UserDefaults::standard().boolean(PARAMETERKEY::bdaEnabled), true);
}

TEST_F(ChinaStartUp, SwitchedOffPartsAreNotStartedAndTheBdaSignalSwitchIsStillWritten) {
  registerRecordingModules();
  VeskPlatform::UserDefaults::standard().set(PARAMETERKEY::bdaEnabled, true);
  CHConfigModel config;  // every switch off
  config.reyunAppKey = "rk";
  DaduDIDCH china;
  china.initData(config);
  ASSERT_TRUE(waitForLog("Get passport config "));

  const auto& starts = moduleStarts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].kind, "VeskReyun");
  EXPECT_EQ(starts[0].settings["app_key"], "rk");
  EXPECT_EQ(starts[1].kind, "VeskDouyinOSDK");
  EXPECT_FALSE(logged("开始启动 DouyinUOP"));
  EXPECT_FALSE(logged("开始启动 Sentry"));
  EXPECT_EQ(CrashReporter::startCount(), 0);
  EXPECT_EQ(VeskPlatform::UserDefaults::standard().boolean(PARAMETERKEY::bdaEnabled), false);
  // Without a configuration record the Passport configuration cannot be asked for.
  EXPECT_TRUE(logged("Get passport config false"));
  EXPECT_FALSE(isPassportConfigLoaded());
}

TEST_F(ChinaStartUp, CarrierKitFailuresAreLoggedAndThePreFetchRunsAnyway) {
  CarrierLoginKit::Script script;
  script.initResult = {
      1001,        "初始化失败", 0, std::nullopt, VeskPlatform::KitError{1001, "no SIM card"},
      std::nullopt};
  script.preGetPhoneResult = {1022, "网络异常", 5, "timeout", std::nullopt, std::nullopt};
  CarrierLoginKit::shared().setScript(script);
  ASSERT_NO_FATAL_FAILURE(startAndSettle());

  const auto initFailed = logs->containing("shanyan初始化失败");
  ASSERT_EQ(initFailed.size(), 1u);
  EXPECT_THAT(initFailed[0], HasSubstr("no SIM card"));
  EXPECT_EQ(CarrierLoginKit::shared().preGetPhoneCount(), 1);
  EXPECT_TRUE(logged("预取号失败"));
  const json step = lastStep("tq_open_one_click_login_error");
  ASSERT_FALSE(step.is_null());
  EXPECT_EQ(step["sdk_login_event_id"], 1205);
  EXPECT_EQ(step["sdk_login_fail_code"], 1022);
  EXPECT_EQ(
      step["sdk_login_fail_msg"],
      R"({"code":1022,"errorDesc":"","innerCode":5,"innerDesc":"timeout","message":"网络异常"})");
}

}  // namespace
