// The Douyin OSDK module through the real shared libraries: started by the China start-up from the
// app bundle's configuration file, and, once the OSDK has started, new roles and purchases
// reaching the data-link stand-in (purchase totals in rounded hundredths), with the first
// activation reported once.
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VeskAPI/Constants.h"
#include "VeskAPI/RouterManager.h"
#include "VeskAPI/UtilKeychain.h"
#include "modules/DouyinTestSupport.h"
#include "platform/storekit/StoreScripting.h"

using namespace VeskAPI;
using nlohmann::json;
using ::testing::HasSubstr;
using VeskPlatform::KitCallLog;
using VeskPlatform::OSDKKit;
using VeskTesting::chinaOrder;
using Strings = std::vector<std::string>;

namespace {

constexpr const char* kKit = OSDKKit::kKitName;
constexpr const char* kRole = R"({"roleId":"10001","roleName":"Aria","serverId":"s1"})";

class DouyinOSDKModule : public VeskTesting::DouyinSessionTest {
 protected:
  // Starts the China flavour and answers the OSDK's start from another thread.
  void startReporting() {
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    std::thread([] { EXPECT_EQ(OSDKKit::shared().completeStart(), 1); }).join();
    ASSERT_TRUE(logged("DouyinOS 初始化成功"));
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
};

TEST_F(DouyinOSDKModule, TheChinaStartUpSetsTheOSDKUpFromTheBundleFileAndStartsIt) {
  app->writeBundleFile("UOPSDKConfig.json", R"({"app_id":"osdk-1"})");
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  const std::string path = app->bundlePath() + "/UOPSDKConfig.json";
  EXPECT_EQ(KitCallLog::callNames(kKit),
            (Strings{"setupWithConfigFilePath", "setDelegate", "startOSDK"}));
  EXPECT_EQ(OSDKKit::shared().configFilePath(), path);
  const auto pathLine = logs->containing("DouyinOS uop sdk config file path");
  ASSERT_EQ(pathLine.size(), 1u);
  EXPECT_THAT(pathLine[0], HasSubstr(path));

  // The data link's report outcomes go to the system log.
  ASSERT_TRUE(OSDKKit::shared().fireDataLinkReportEvent("pay", 3, "rejected"));
  EXPECT_TRUE(logged("DouyinOSDK onDataLinkReportEvent, eventName: pay code: 3 message: rejected"));
}

TEST_F(DouyinOSDKModule, WithoutTheBundleFileTheOSDKIsGivenAnEmptyPath) {
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  EXPECT_EQ(OSDKKit::shared().configFilePath(), "");
  EXPECT_EQ(OSDKKit::shared().pendingStarts(), 1);
}

TEST_F(DouyinOSDKModule, AFailedStartIsLoggedAndLaterEventsAreNotReported) {
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  std::thread([] {
    OSDKKit::shared().completeStart(VeskPlatform::KitError{5, "config missing"});
  }).join();
  const auto failed = logs->containing("DouyinOS 初始化失败");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_THAT(failed[0], HasSubstr("config missing"));
  EXPECT_THAT(failed[0], HasSubstr("level=error"));

  DaduDID::shared().onCreateRole(kRole);
  EXPECT_EQ(count("onAccountRegister"), 0u);
  EXPECT_EQ(count("onGameActive"), 0u);
}

TEST_F(DouyinOSDKModule, StartedAgainAndAnsweredOnAnotherThreadTheEventsAreReportedOnce) {
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  RouterManager::initThirdPart(VeskModuleName::douyinOS, json::object(), "");
  ASSERT_EQ(OSDKKit::shared().pendingStarts(), 2);

  // Both starts are answered on the OSDK's thread while the game creates roles on the main thread.
  std::thread osdk([] { EXPECT_EQ(OSDKKit::shared().completeStart(), 2); });
  for (int i = 0; i < 50; ++i) DaduDID::shared().onCreateRole(kRole);
  osdk.join();
  EXPECT_EQ(logs->containing("DouyinOS 初始化成功").size(), 2u);
  // A fresh install: the first activation is reported, once.
  EXPECT_EQ(count("onGameActive"), 1u);
  EXPECT_EQ(logs->containing("DouyinOS on game active").size(), 1u);

  const std::size_t before = count("onAccountRegister");
  EXPECT_LE(before, 50u);
  DaduDID::shared().onCreateRole(kRole);
  const auto registered = kitCalls(kKit, "onAccountRegister");
  ASSERT_EQ(registered.size(), before + 1);
  // The user record of the event: no session has been verified, so no game-side user id yet.
  EXPECT_EQ(registered.back(), json({{"accountID", ""}}));
  EXPECT_THAT(logs->containing("DouyinOS regist success").back(), HasSubstr("track-status=true"));

  // A report the data link refuses shows only in the log line.
  OSDKKit::shared().setReportResult(false);
  DaduDID::shared().onCreateRole(kRole);
  EXPECT_THAT(logs->containing("DouyinOS regist success").back(), HasSubstr("track-status=false"));
}

TEST_F(DouyinOSDKModule, OnADeviceThatWasActiveBeforeTheStartReportsNoActivation) {
  Util::keychain().set(kDeviceIdentifierID(), "5E1F0C3A-0000-4000-8000-000000000001");
  ASSERT_NO_FATAL_FAILURE(startReporting());
  EXPECT_EQ(count("onGameActive"), 0u);
  EXPECT_FALSE(logged("DouyinOS on game active"));
  DaduDID::shared().onCreateRole(kRole);
  EXPECT_EQ(count("onAccountRegister"), 1u);
}

TEST_F(DouyinOSDKModule, APurchaseReportsTheOrderWithItsTotalInRoundedHundredths) {
  const std::string userId = startReportingSignedIn();
  ASSERT_FALSE(HasFailure());
  struct Case {
    double total;
    std::int64_t hundredths;
  };
  const std::vector<Case> cases = {{6.99, 699}, {6, 600}, {0.53, 53}, {0.5, 50}, {64.8, 6480}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.total);
    KitCallLog::reset();
    ASSERT_NO_FATAL_FAILURE(pay(chinaOrder(test.total, test.total, "G-7")));
    ASSERT_THAT(delegate->calls().back(), HasSubstr("paySuccess"));
    EXPECT_EQ(kitCalls(kKit, "onPay"), std::vector<json>{json({{"accountID", userId},
                                                               {"gameRoleID", "r1"},
                                                               {"gameOrderID", "G-7"},
                                                               {"totalAmount", test.hundredths},
                                                               {"productID", "gem.60"},
                                                               {"productName", "60 Gems"},
                                                               {"productDesc", "gems"}})});
  }
  const auto line = logs->containing("DouyinOS iap success").back();
  EXPECT_THAT(line, HasSubstr("game-order=G-7"));
  EXPECT_THAT(line, HasSubstr("track-status=true"));

  // A failed purchase is not reported.
  KitCallLog::reset();
  ASSERT_NO_FATAL_FAILURE(
      pay(chinaOrder(6, 6), VeskPlatform::StoreKit::PurchaseScript::Kind::failed));
  EXPECT_EQ(count("onPay"), 0u);
}

// A negative total is no payment: the report is skipped with one warning, as every module that
// reports payments skips amounts the partner kits do not take.
TEST_F(DouyinOSDKModule, APurchaseWithANegativeTotalIsSkippedWithAWarning) {
  ASSERT_NO_FATAL_FAILURE(startReporting());
  KitCallLog::reset();
  acceptNextOrder("T-NEGATIVE");
  ASSERT_NO_FATAL_FAILURE(pay(chinaOrder(-6, -6, "G-8")));
  ASSERT_THAT(delegate->calls().back(), HasSubstr("paySuccess"));
  EXPECT_EQ(count("onPay"), 0u);
  const auto warned = logs->containing("DouyinOS iap amount out of range");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_THAT(warned[0], HasSubstr("level=warning"));
  EXPECT_THAT(warned[0], HasSubstr("game-order=G-8"));
  EXPECT_TRUE(logs->containing("DouyinOS iap success").empty());
}

TEST_F(DouyinOSDKModule, APurchaseOfNoOrderIsReportedWithEmptyOrderFieldsAndNoAmount) {
  ASSERT_NO_FATAL_FAILURE(startReporting());
  KitCallLog::reset();
  // Bought elsewhere and delivered now: the purchase event's record holds only the product id.
  VeskPlatform::StoreKit::StoreScripting().injectExternalTransaction("gem.60");
  ASSERT_TRUE(VeskTesting::advanceUntil([&] { return count("onPay") > 0; }));
  EXPECT_EQ(kitCalls(kKit, "onPay").at(0), json({{"accountID", ""},
                                                 {"gameRoleID", ""},
                                                 {"gameOrderID", ""},
                                                 {"totalAmount", 0},
                                                 {"productID", "gem.60"},
                                                 {"productName", ""},
                                                 {"productDesc", ""}}));
}

}  // namespace
