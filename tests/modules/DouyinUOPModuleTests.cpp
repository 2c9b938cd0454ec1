// The Douyin union-platform module through the real shared libraries: started by the China
// start-up with its settings (or refused with its warning), the tracking-permission step before
// the platform starts, and the core's login, logout and pay events reaching the union-platform
// stand-in once the platform has started, pay reports only while the attribution status allows
// them and only for orders the server marked for tracking.
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VeskAPI/RouterManager.h"
#include "modules/DouyinTestSupport.h"
#include "platform/foundation/Device.h"
#include "platform/storekit/Store.h"
#include "platform/storekit/StoreScripting.h"
#include "platform/uikit/UIApplication.h"

using namespace VeskAPI;
using nlohmann::json;
using ::testing::HasSubstr;
using VeskPlatform::KitCallLog;
using VeskPlatform::TrackingPermission;
using VeskPlatform::UnionPlatformKit;
using VeskTesting::chinaOrder;
using Strings = std::vector<std::string>;

namespace {

constexpr const char* kKit = UnionPlatformKit::kKitName;

const json kEnabled = {{"douyin_uop_enabled", "true"},
                       {"douyin_uop_app_id", "du-1001"},
                       {"douyin_uop_app_name", "Vesk Game"}};

class DouyinUOPModule : public VeskTesting::DouyinSessionTest {
 protected:
  // Starts the China flavour with the union platform enabled and orders marked for tracking,
  // answers the platform's start from another thread and lets pay reports through.
  void startReporting() {
    switchOrderTracking();
    serveConfiguration(kEnabled);
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    std::thread([] { EXPECT_EQ(UnionPlatformKit::shared().completeStart(), 1); }).join();
    ASSERT_TRUE(logged("Douyin UOP: start sucess"));
    UnionPlatformKit::postUserAggregationStatus(2);
  }
  // startReporting() for a returning player who then logs in, as a game does before it sells
  // anything; gives the game-side user id.
  std::string startReportingSignedIn() {
    keepPlayerToken();
    if (!HasFatalFailure()) startReporting();
    return HasFatalFailure() ? "" : signIn();
  }
  static std::size_t count(const std::string& call) {
    return VeskTesting::DouyinSessionTest::kitCalls(kKit, call).size();
  }
  static Strings startCalls() {
    Strings out;
    for (const auto& name : KitCallLog::callNames(kKit)) {
      if (name.rfind("track", 0) != 0 && name != "logoutUser") out.push_back(name);
    }
    return out;
  }
};

const Strings kStartCalls = {"setAppId",   "setAppName", "setUnionMode",
                             "setChannel", "setDebug",   "startConfig"};

TEST_F(DouyinUOPModule, TheChinaStartUpStartsThePlatformWithItsSettingsAndTheFirstLaunchOptions) {
  serveConfiguration(kEnabled, {{"enable_debug_mode", "true"}});
  auto& application = VeskPlatform::UIApplication::shared();
  DaduDID::shared().application(
      application,
      json{{"source", "push"}, {"UIApplicationLaunchOptionsURLKey", "game://open?clickid=c-9"}});
  DaduDID::shared().application(application, std::nullopt);  // the first options stay
  ASSERT_NO_FATAL_FAILURE(startAndSettle());

  EXPECT_TRUE(logged("开始启动 DouyinUOP"));
  EXPECT_TRUE(logged("appId:du-1001, appName:Vesk Game"));
  EXPECT_EQ(startCalls(), kStartCalls);
  const auto started = kitCalls(kKit, "startConfig");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0],
            json({{"appId", "du-1001"},
                  {"appName", "Vesk Game"},
                  {"unionMode", 1},
                  {"channel", "App Store"},
                  {"debug", true},
                  // recorded with the address's query values masked
                  {"launchOptions",
                   {{"source", "push"},
                    {"UIApplicationLaunchOptionsURLKey", "game://open?clickid=<set>"}}}}));

  // Until the platform has answered, events are neither reported nor kept.
  DaduDID::shared().accountLogout();
  EXPECT_EQ(count("logoutUser"), 0u);
  std::thread([] { UnionPlatformKit::shared().completeStart(); }).join();
  EXPECT_TRUE(logged("Douyin UOP: start sucess"));
  DaduDID::shared().accountLogout();
  EXPECT_EQ(count("logoutUser"), 1u);
}

TEST_F(DouyinUOPModule, SettingsThatCannotStartThePlatformEndWithTheWarningOfTheFirstFailedCheck) {
  // The China start-up with the union platform enabled but no app id configured.
  serveConfiguration({{"douyin_uop_enabled", "true"}, {"douyin_uop_app_name", "Vesk Game"}});
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  EXPECT_TRUE(logged("开始启动 DouyinUOP"));
  EXPECT_EQ(logs->containing("Douyin UOP: the appId is Empty").size(), 1u);

  struct Case {
    json settings;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {json::object(), "Douyin UOP: the config is empty"},
      {{{"app_name", "n"}}, "Douyin UOP: the appId is Empty"},
      {{{"app_id", ""}, {"app_name", "n"}}, "Douyin UOP: the appId is Empty"},
      {{{"app_id", 1001}, {"app_name", "n"}}, "Douyin UOP: the appId is Empty"},
      {{{"app_id", "a"}}, "Douyin UOP: the appName is Empty"},
      {{{"app_id", "a"}, {"app_name", true}}, "Douyin UOP: the appName is Empty"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.settings.dump());
    const std::size_t before = logs->containing(test.warning).size();
    RouterManager::initThirdPart(VeskModuleName::douyinUOP, test.settings, "");
    const auto warnings = logs->containing(test.warning);
    ASSERT_EQ(warnings.size(), before + 1);
    EXPECT_THAT(warnings.back(), HasSubstr("level=warning"));
  }
  EXPECT_TRUE(KitCallLog::calls(kKit).empty());
  EXPECT_TRUE(logs->containing("appId:").empty());

  // A debug switch that is not a Boolean counts as off; blanks are characters.
  RouterManager::initThirdPart(VeskModuleName::douyinUOP,
                               {{"app_id", " "}, {"app_name", " "}, {"debug_mode", "true"}}, "");
  EXPECT_EQ(startCalls(), kStartCalls);
  EXPECT_EQ(kitCalls(kKit, "setDebug"), std::vector<json>{json({{"debug", false}})});
  EXPECT_EQ(kitCalls(kKit, "startConfig").at(0)["launchOptions"], json::object());
}

TEST_F(DouyinUOPModule, StartedAgainAndAnsweredOnAnotherThreadTheEventsAreReportedOnce) {
  serveConfiguration(kEnabled);
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  RouterManager::initThirdPart(VeskModuleName::douyinUOP,
                               {{"app_id", "du-1001"}, {"app_name", "Vesk Game"}}, "");
  ASSERT_EQ(UnionPlatformKit::shared().pendingStarts(), 2);

  // Both starts are answered on the platform's thread while the game logs out on the main thread.
  std::thread platform([] { EXPECT_EQ(UnionPlatformKit::shared().completeStart(), 2); });
  for (int i = 0; i < 50; ++i) DaduDID::shared().accountLogout();
  platform.join();
  EXPECT_EQ(logs->containing("Douyin UOP: start sucess").size(), 2u);

  const std::size_t before = count("logoutUser");
  EXPECT_LE(before, 50u);
  DaduDID::shared().accountLogout();
  EXPECT_EQ(count("logoutUser"), before + 1);

  // The attribution status is followed by one observation, however often the module started.
  UnionPlatformKit::postUserAggregationStatus(2);
  EXPECT_EQ(logs->containing("当前用户归因状态为 2").size(), 1u);
}

TEST_F(DouyinUOPModule, AFailedStartIsLoggedAndLaterEventsAreNotReported) {
  serveConfiguration(kEnabled);
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  std::thread([] {
    UnionPlatformKit::shared().completeStart(VeskPlatform::KitError{-1009, "network down"});
  }).join();
  const auto failed = logs->containing("Douyin UOP: start fail:network down");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_THAT(failed[0], HasSubstr("level=error"));
  EXPECT_FALSE(logged("Douyin UOP: start sucess"));

  DaduDID::shared().accountLogout();
  EXPECT_EQ(count("logoutUser"), 0u);
}

TEST_F(DouyinUOPModule, ThePlatformStartFollowsTheTrackingPermissionStepOfTheSystem) {
  const json settings = {{"app_id", "du-1001"}, {"app_name", "Vesk Game"}};
  auto& queue = VeskPlatform::MainQueue::shared();
  auto facts = VeskPlatform::Device::current();

  // A system without the permission: the start has run when the module's start returns.
  facts.systemVersion = "13.7";
  VeskPlatform::Device::setOverride(facts);
  RouterManager::initThirdPart(VeskModuleName::douyinUOP, settings, "");
  EXPECT_EQ(startCalls(), kStartCalls);
  EXPECT_TRUE(KitCallLog::calls("TrackingPermission").empty());

  KitCallLog::reset();
  facts.systemVersion = "17.2";
  VeskPlatform::Device::setOverride(facts);

  // Not yet decided: the player is asked, and whatever the answer, the start follows on the main
  // queue.
  RouterManager::initThirdPart(VeskModuleName::douyinUOP, settings, "");
  EXPECT_EQ(KitCallLog::callNames("TrackingPermission"), Strings{"requestTrackingAuthorization"});
  queue.drain();
  EXPECT_TRUE(startCalls().empty());
  std::thread([] {
    EXPECT_EQ(TrackingPermission::answer(TrackingPermission::Status::denied), 1);
  }).join();
  EXPECT_TRUE(logged("idfa status 2"));
  EXPECT_TRUE(startCalls().empty());
  queue.drain();
  EXPECT_EQ(startCalls(), kStartCalls);

  // Decided: no question, the start is queued at once.
  KitCallLog::reset();
  RouterManager::initThirdPart(VeskModuleName::douyinUOP, settings, "");
  EXPECT_TRUE(KitCallLog::calls("TrackingPermission").empty());
  EXPECT_TRUE(startCalls().empty());
  queue.drain();
  EXPECT_EQ(startCalls(), kStartCalls);

  // An authorised answer has its own line.
  TrackingPermission::reset();
  RouterManager::initThirdPart(VeskModuleName::douyinUOP, settings, "");
  TrackingPermission::answer(TrackingPermission::Status::authorized);
  EXPECT_TRUE(logged("idfa ATTrackingManagerAuthorizationStatusAuthorized"));
  VeskPlatform::Device::clearOverride();
}

TEST_F(DouyinUOPModule, ATokenLoginReportsTheLoginRequestAndALogoutTheUserLeaving) {
  ASSERT_NO_FATAL_FAILURE(keepPlayerToken());
  ASSERT_NO_FATAL_FAILURE(startReporting());
  DaduDID::shared().accountLogin("{}", std::make_shared<VeskPlatform::UIViewController>());
  ASSERT_TRUE(runUntil([] { return count("trackLoginRequest") > 0; }));
  EXPECT_EQ(kitCalls(kKit, "trackLoginRequest"),
            std::vector<json>{json({{"accountType", 1}, {"method", "Phone"}})});

  DaduDID::shared().accountLogout();
  EXPECT_EQ(count("logoutUser"), 1u);
}

TEST_F(DouyinUOPModule, APurchaseReportsItsStartAndResultWithTheOrderValuesInRoundedHundredths) {
  const std::string userId = startReportingSignedIn();
  ASSERT_FALSE(HasFailure());
  struct Case {
    double total;
    double paid;
    std::uint64_t totalHundredths;
    std::int64_t paidHundredths;
  };
  const std::vector<Case> cases = {
      {6.99, 0.53, 699, 53}, {19.99, 6, 1999, 600}, {64.8, 64.8, 6480, 6480}, {0.5, 0.01, 50, 1}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.total);
    KitCallLog::reset();
    ASSERT_NO_FATAL_FAILURE(pay(chinaOrder(test.total, test.paid)));
    ASSERT_THAT(delegate->calls().back(), HasSubstr("paySuccess"));
    const std::string tradeNo = paidOrderId();
    EXPECT_EQ(kitCalls(kKit, "trackPayRequest"),
              std::vector<json>{json({{"accountType", 1},
                                      {"userID", userId},
                                      {"contentType", "个"},
                                      {"productID", "gem.60"},
                                      {"productName", "60 Gems"},
                                      {"contentNumber", 2},
                                      {"currency", "CNY"},
                                      {"totalAmount", test.totalHundredths}})});
    EXPECT_EQ(kitCalls(kKit, "trackPayResult"),
              std::vector<json>{json({{"accountType", 1},
                                      {"userID", userId},
                                      {"orderID", tradeNo},
                                      {"payChannel", "Apple"},
                                      {"merchantID", "r1"},
                                      {"contentType", "个"},
                                      {"productID", "gem.60"},
                                      {"productName", "60 Gems"},
                                      {"contentNumber", 2},
                                      {"currency", "CNY"},
                                      {"totalAmount", test.totalHundredths},
                                      {"acturallyAmount", test.paidHundredths},
                                      {"isSuccess", true}})});
  }

  // A failed purchase reports its result as failed.
  KitCallLog::reset();
  ASSERT_NO_FATAL_FAILURE(
      pay(chinaOrder(6, 6), VeskPlatform::StoreKit::PurchaseScript::Kind::failed));
  ASSERT_THAT(delegate->calls().back(), HasSubstr("payFailure"));
  const auto results = kitCalls(kKit, "trackPayResult");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["isSuccess"], false);
  EXPECT_EQ(results[0]["orderID"], paidOrderId());
  EXPECT_TRUE(logged("DouYin payFailed event"));
}

// A negative paid amount is no payment: both pay reports of the order are skipped, each with one
// warning, as every module that reports payments skips amounts the partner kits do not take.
TEST_F(DouyinUOPModule, AnOrderWithANegativeAmountIsNotReportedAndWarnedOfOncePerReport) {
  ASSERT_NO_FATAL_FAILURE(startReporting());
  KitCallLog::reset();
  acceptNextOrder("T-NEGATIVE");
  ASSERT_NO_FATAL_FAILURE(pay(chinaOrder(6, -0.5)));
  ASSERT_THAT(delegate->calls().back(), HasSubstr("paySuccess"));
  EXPECT_TRUE(kitCalls(kKit, "trackPayRequest").empty());
  EXPECT_TRUE(kitCalls(kKit, "trackPayResult").empty());
  for (const char* report : {"payStart", "payResult"}) {
    const auto warned =
        logs->containing(std::string("Don't track douyinUOP ") + report + ": invalid");
    ASSERT_EQ(warned.size(), 1u) << report;
    EXPECT_THAT(warned[0], HasSubstr("level=warning"));
  }
}

TEST_F(DouyinUOPModule, PayReportsFollowTheSwitchOfTheirOwnOrderAndTheAttributionStatus) {
  startReportingSignedIn();
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(pay(chinaOrder(6, 6)));
  ASSERT_EQ(count("trackPayResult"), 1u);

  // A purchase of no order of this process (made elsewhere, delivered now) is not reported, though
  // the latest order was tracked.
  // The game hears of it (no purchase of its own was running when its verification began).
  const std::size_t callsBefore = delegate->calls().size();
  VeskPlatform::StoreKit::StoreScripting().injectExternalTransaction("gem.60");
  ASSERT_TRUE(VeskTesting::advanceUntil([&] {
    return logged("Don't track douyinUOP payResult") && delegate->calls().size() > callsBefore;
  }));
  EXPECT_THAT(delegate->calls().back(), HasSubstr("paySuccess"));
  EXPECT_EQ(count("trackPayResult"), 1u);

  // An order the server does not mark for tracking: neither start nor result.
  orderTracking = false;
  ASSERT_NO_FATAL_FAILURE(pay(chinaOrder(6, 6, "G-2")));
  const std::string untracked = paidOrderId();
  const auto skippedStart = logs->containing("Don't track douyinUOP payStart");
  ASSERT_EQ(skippedStart.size(), 1u);
  EXPECT_THAT(skippedStart[0], HasSubstr(untracked));
  EXPECT_THAT(logs->containing("Don't track douyinUOP payResult").back(), HasSubstr(untracked));
  EXPECT_EQ(count("trackPayRequest"), 1u);
  EXPECT_EQ(count("trackPayResult"), 1u);

  // A status other than 2 drops the reports after they were logged; 2 again lets them through.
  orderTracking = true;
  UnionPlatformKit::postUserAggregationStatus(1);
  ASSERT_NO_FATAL_FAILURE(pay(chinaOrder(6, 6, "G-3")));
  EXPECT_THAT(logs->containing("DouYin payStart event").back(), HasSubstr(paidOrderId()));
  EXPECT_EQ(count("trackPayRequest"), 1u);
  EXPECT_EQ(count("trackPayResult"), 1u);
  UnionPlatformKit::postUserAggregationStatus(std::nullopt);  // no entry reads as 0
  EXPECT_TRUE(logged("当前用户归因状态为 0"));
  UnionPlatformKit::postUserAggregationStatus(2);
  ASSERT_NO_FATAL_FAILURE(pay(chinaOrder(6, 6, "G-4")));
  EXPECT_EQ(count("trackPayRequest"), 2u);
  EXPECT_EQ(count("trackPayResult"), 2u);
}

}  // namespace
