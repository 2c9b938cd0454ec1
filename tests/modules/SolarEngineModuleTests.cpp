// The SolarEngine module through the real shared libraries: started by the China start-up with its
// settings, then every forwarded event reaching the SolarEngine kit stand-in.
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VeskAPI/DateExtensions.h"
#include "VeskAPI/RouterManager.h"
#include "VeskSolarEngine/SolarEngineOptions.h"
#include "modules/TrackingModuleTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/kits/SolarEngineKit.h"
#include "support/listener/OwnProcess.h"

using namespace VeskAPI;
using nlohmann::json;
using ::testing::HasSubstr;
using Strings = std::vector<std::string>;
using VeskPlatform::SolarEngineKit;
using VeskSolarEngine::SolarEngineOptions;

namespace {

constexpr const char* kKit = "SolarEngine";

// The switches are texts here, not Booleans, and the China start-up accepts them in that form. The
// key is a distinctive string, so the first start-up test can search the log and the kit's call
// file for it.
const json kSolarOn = {{"solar_engine_enabled", "true"},
                       {"solar_engine_app_key", "se-k3y-secret"},
                       {"solar_engine_pay_success_report", "true"}};

// Fixture for the tests that run the whole start-up. newCalls() hands out only the kit calls
// recorded since it was last asked, so a test calls it once to drop the start-up's calls and again
// to see what one event caused.
class SolarEngineModule : public VeskTesting::TrackingModuleTest {
 protected:
  void SetUp() override {
    // Comes before the base set-up, so that the start-up state and the event forwarding of one
    // test cannot reach the next.
    VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
    TrackingModuleTest::SetUp();
    SolarEngineKit::sharedInstance().reset();
  }
  std::vector<json> newCalls() { return newKitCalls(kKit); }
  // Reads the platform clock rather than the system's. The paid volume test rebuilds an order id
  // from it and compares for equality, so the module's reading and this one must give the same
  // millisecond.
  static std::int64_t nowMs() { return toMilliseconds(VeskPlatform::Clock::current()->wallNow()); }
};

TEST(SolarEngineOptionsTest, EachSettingIsTakenOnlyWithItsOwnType) {
  struct Case {
    json settings;
    std::string appKey;
    bool enabled;
    bool report;
  };
  // A setting of the wrong type is never converted: the text "false" and the number 0 both leave a
  // switch at its default of true, and the number 5 leaves the key empty. Null settings as a whole
  // behave like an empty object.
  const std::vector<Case> cases = {
      {json::object(), "", true, true},
      {nullptr, "", true, true},
      {{{"solar_engine_app_key", "k"},
        {"solar_engine_enabled", false},
        {"solar_engine_pay_success_report", false}},
       "k",
       false,
       false},
      // A text where a Boolean belongs, a number where a text belongs, null values: defaults.
      {{{"solar_engine_app_key", 5},
        {"solar_engine_enabled", "false"},
        {"solar_engine_pay_success_report", "false"}},
       "",
       true,
       true},
      {{{"solar_engine_app_key", nullptr}, {"solar_engine_pay_success_report", nullptr}},
       "",
       true,
       true},
      {{{"solar_engine_pay_success_report", 0}}, "", true, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.settings.dump());
    const SolarEngineOptions options(test.settings);
    EXPECT_EQ(options.appKey, test.appKey);
    EXPECT_EQ(options.enabled, test.enabled);
    EXPECT_EQ(options.solarEnginePaySuccessReport, test.report);
  }
}

TEST_F(SolarEngineModule,
       TheChinaStartUpStartsTheKitWithItsKeyAndTheDistinctIdWithoutLoggingTheKey) {
  // startChina asserts inside itself, and a fatal failure there only leaves the helper. The macro
  // ends the test too, instead of letting it run on without a started module.
  ASSERT_NO_FATAL_FAILURE(startChina(kSolarOn));
  const std::string id = distinctId();
  ASSERT_FALSE(id.empty());
  // The order matters: the distinct id is set as a super property before the kit is initialised,
  // and the completion callback is registered last, after the start. The key is recorded as
  // "<set>", so this proves that some key arrived, not which one.
  EXPECT_EQ(
      newCalls(),
      (std::vector<json>{
          {{"call", "setSuperProperties"}, {"args", {{"properties", {{"te_distinct_id", id}}}}}},
          {{"call", "preInitWithAppKey"}, {"args", {{"appKey", "<set>"}}}},
          {{"call", "startWithAppKey"},
           {"args", {{"appKey", "<set>"}, {"config", {{"logEnabled", true}}}}}},
          {{"call", "setInitCompletedCallback"}, {"args", json::object()}}}));
  ASSERT_EQ(trackingLines("setup()... call").size(), 1u);
  const auto idLines = trackingLines("SolarEngine set thinking data distinct id");
  ASSERT_EQ(idLines.size(), 1u);
  EXPECT_THAT(idLines[0], HasSubstr(id));

  // The kit answers on a thread of its own; only the log tells.
  std::thread([] { SolarEngineKit::sharedInstance().fireInitCompleted(0); }).join();
  const auto success = trackingLines("solar engine init success.");
  ASSERT_EQ(success.size(), 1u);
  EXPECT_THAT(success[0], HasSubstr(SolarEngineKit::sharedInstance().getDistinctId()));
  std::thread([] { SolarEngineKit::sharedInstance().fireInitCompleted(-3); }).join();
  // This line is written for either result, once per callback: two after the codes 0 and -3, next
  // to one success line and one failure line.
  EXPECT_EQ(trackingLines("solar engine init callback").size(), 2u);
  const auto failed = trackingLines("solar engine init failed.");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_THAT(failed[0], HasSubstr("-3"));
  // The prefix matches the callback, success and failure lines alike, so even a failed
  // initialisation is logged at info level.
  for (const auto& line : trackingLines("solar engine init")) {
    EXPECT_THAT(line, HasSubstr("level=info"));
  }

  // The key reaches neither a log line nor the kit's call file.
  EXPECT_TRUE(logs->containing("se-k3y-secret").empty());
  std::ifstream file(VeskPlatform::KitCallLog::filePath(kKit));
  const std::string written((std::istreambuf_iterator<char>(file)), {});
  // Shows that the file was found and holds the start call. Without it, the next check would also
  // pass on a missing or empty file.
  EXPECT_THAT(written, HasSubstr("startWithAppKey"));
  EXPECT_THAT(written, ::testing::Not(HasSubstr("se-k3y-secret")));
}

TEST_F(SolarEngineModule, AConfigurationWithoutSolarEngineLeavesTheKitAndTheEventsAlone) {
  ASSERT_NO_FATAL_FAILURE(
      startChina({{"solar_engine_enabled", "false"}, {"solar_engine_app_key", "se-key"}}));
  DaduDID::shared().onCreateRole(R"({"uid":"u-1"})");
  DaduDID::shared().onEnterGame(R"({"uid":"u-1"})");
  DaduDID::shared().statisticsPaidReportWithVolume(R"({"data":{"volumeData":"6"}})");
  // Asks for all calls of the test, not just new ones: neither the start-up nor the three events
  // may have touched the kit.
  EXPECT_TRUE(kitCalls(kKit).empty());
  EXPECT_TRUE(trackingLines("setup()... call").empty());
}

TEST_F(SolarEngineModule, AnEmptyAppKeyGoesToTheKitAsItIs) {
  ASSERT_NO_FATAL_FAILURE(startChina({{"solar_engine_enabled", "true"}}));
  const auto calls = newCalls();
  // The same four calls as with a key, so index 1 is the pre-initialisation and index 2 the start.
  // An empty key is recorded as "" and not masked.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1], (json{{"call", "preInitWithAppKey"}, {"args", {{"appKey", ""}}}}));
  EXPECT_EQ(calls[2]["args"]["appKey"], "");
  DaduDID::shared().onCreateRole(R"({"uid":"u-1"})");
  // Events are still forwarded without a key: property update, account login and register event.
  EXPECT_EQ(newCalls().size(), 3u);
}

TEST_F(SolarEngineModule, RoleCreationAndGameEntryLogTheAccountIntoTheKit) {
  ASSERT_NO_FATAL_FAILURE(startChina(kSolarOn));
  newCalls();
  DaduDID::shared().onCreateRole(R"({"uid":"u-7","roleId":"r1"})");
  EXPECT_EQ(
      newCalls(),
      (std::vector<json>{
          {{"call", "setSuperProperties"}, {"args", {{"properties", {{"te_account_id", "u-7"}}}}}},
          {{"call", "loginWithAccountID"}, {"args", {{"accountId", "u-7"}}}},
          {{"call", "trackRegister"}, {"args", {{"registerType", "mobile"}}}}}));
  // A game entry: one log line, one property update, the account login twice, one login event.
  DaduDID::shared().onEnterGame(R"({"uid":"u-8"})");
  EXPECT_EQ(newCalls(),
            (std::vector<json>{{{"call", "setSuperProperties"},
                                {"args", {{"properties", {{"te_account_id", "u-8"}}}}}},
                               {{"call", "loginWithAccountID"}, {"args", {{"accountId", "u-8"}}}},
                               {{"call", "loginWithAccountID"}, {"args", {{"accountId", "u-8"}}}},
                               {{"call", "trackLogin"}, {"args", {{"loginType", "mobile"}}}}}));
  EXPECT_EQ(trackingLines("msg=onCreateRole").size(), 1u);
  const auto entered = trackingLines("msg=onEnterGame");
  ASSERT_EQ(entered.size(), 1u);
  EXPECT_THAT(entered[0], HasSubstr("u-8"));
  // The properties are merged, not replaced: the account id went from u-7 to u-8, while the
  // distinct id set at start-up is still there.
  EXPECT_EQ(SolarEngineKit::sharedInstance().superProperties(),
            (json{{"te_distinct_id", distinctId()}, {"te_account_id", "u-8"}}));
}

TEST_F(SolarEngineModule, PaidVolumesAreReportedAsPurchasesAndNonNumbersAsZero) {
  ASSERT_NO_FATAL_FAILURE(startChina(kSolarOn));
  // The whole text must be a number, with no blanks around it: "12abc" gives 0, not 12. Exponents
  // and hexadecimal floats count as numbers, so "0x1p3" is 1 x 2^3 = 8. A text that is no number
  // is still reported, with amount 0.
  const std::vector<std::pair<std::string, double>> cases = {
      {"12.5", 12.5}, {"1e2", 100}, {"0", 0},   {"0x1p3", 8}, {"6.00", 6},  {"abc", 0},
      {"", 0},        {" 12", 0},   {"12 ", 0}, {"\t12", 0},  {"12abc", 0}, {"1,5", 0},
  };
  for (const auto& [volume, amount] : cases) {
    SCOPED_TRACE("volume \"" + volume + "\"");
    newCalls();
    DaduDID::shared().statisticsPaidReportWithVolume(
        json{{"data", {{"volumeData", volume}}}}.dump());
    const auto calls = newCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["call"], "trackIAP");
    // A paid volume brings no order with it, so the id is made from "NO_" and the clock's
    // milliseconds, and no product fields are sent.
    EXPECT_EQ(calls[0]["args"], (json{{"payAmount", amount},
                                      {"currencyType", "CNY"},
                                      {"orderId", "NO_" + std::to_string(nowMs())},
                                      {"payStatus", 1}}));
  }
  EXPECT_TRUE(trackingLines("onItemConsume").empty());  // paid volumes are not logged
}

// Numbers that are no payment: not-a-number, infinities (a volume beyond the double's range
// reads as one), an amount whose hundredths overflow, a negative amount. Each is skipped with one
// warning, as the other modules that report payments skip them.
TEST_F(SolarEngineModule, PaidVolumesThatAreNoPaymentAreSkippedWithAWarning) {
  ASSERT_NO_FATAL_FAILURE(startChina(kSolarOn));
  // 1e400 lies beyond the largest double, about 1.8e308, and becomes infinity. 1e17 is finite, but
  // its hundredths, 1e19, exceed the signed 64-bit limit of about 9.2e18.
  const std::vector<std::string> volumes = {"nan",   "-NAN", "inf", "-INF", "Infinity",
                                            "1e400", "1e17", "-3",  "-0.01"};
  for (const auto& volume : volumes) {
    SCOPED_TRACE("volume \"" + volume + "\"");
    newCalls();
    DaduDID::shared().statisticsPaidReportWithVolume(
        json{{"data", {{"volumeData", volume}}}}.dump());
    EXPECT_TRUE(newCalls().empty());
  }
  const auto warned = trackingLines("Volume is not a payable amount");
  // Must stop the test on a mismatch, because the loop below indexes the warnings by volume. They
  // are expected in the order the volumes were sent, each quoting the volume as it was written.
  ASSERT_EQ(warned.size(), volumes.size());
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    EXPECT_THAT(warned[i], HasSubstr("level=warning"));
    EXPECT_THAT(warned[i], HasSubstr(volumes[i]));
  }
}

TEST_F(SolarEngineModule, AVerifiedPurchaseIsReportedWithTheOrderAndItsProduct) {
  ASSERT_NO_FATAL_FAILURE(startChina(kSolarOn));
  newCalls();
  const std::string tradeNo = buy({{"productQuantity", 3}, {"totalAmount", 18}});
  ASSERT_FALSE(tradeNo.empty());
  const auto calls = newCalls();
  ASSERT_EQ(calls.size(), 1u);
  // payAmount is the order's total of 18, not multiplied by the product count of 3.
  EXPECT_EQ(calls[0], (json{{"call", "trackIAP"},
                            {"args",
                             {{"payStatus", 1},
                              {"productId", "gem.60"},
                              {"productName", "60 Gems"},
                              {"productCount", 3},
                              {"orderId", tradeNo},
                              {"payAmount", 18.0},
                              // The purchase flow sets the store's currency on the order.
                              {"currencyType", "CNY"},
                              {"payType", "apple"}}}}));
  const auto logged = trackingLines("SolarEngine payFinish orderID");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], HasSubstr(tradeNo));
}

TEST_F(SolarEngineModule, PurchaseTotalsReachTheKitAsTheDecimalTheGameWrote) {
  ASSERT_NO_FATAL_FAILURE(startChina(kSolarOn));
  // The order keeps its total in single precision; the kit gets the decimal the game wrote (6.99,
  // not 6.989999771118164), so hundredths made from it are the rounded ones (699, 53).
  for (const double total : {0.53, 6.99, 19.99, 64.8, 6.0, 0.01, 1299.99}) {
    SCOPED_TRACE(total);
    newCalls();
    // Paid in full: the server takes no order that pays more than its total.
    ASSERT_FALSE(buy({{"totalAmount", total}, {"paidAmount", total}}).empty());
    const auto calls = newCalls();
    ASSERT_EQ(calls.size(), 1u);
    // Compared exactly on purpose. A total merely widened from single precision would arrive as
    // 6.989999771118164, and its hundredths, 698.99998, would be cut to 698.
    EXPECT_EQ(calls[0]["args"]["payAmount"].get<double>(), total);
  }
}

// The switch is the text "false", which SolarEngineOptions by itself would ignore in favour of
// true. That the report stays off shows the start-up turns such texts into Booleans before the
// options are built.
TEST_F(SolarEngineModule, WithoutThePayReportSwitchAVerifiedPurchaseIsOnlyLogged) {
  ASSERT_NO_FATAL_FAILURE(startChina({{"solar_engine_enabled", "true"},
                                      {"solar_engine_app_key", "se-key"},
                                      {"solar_engine_pay_success_report", "false"}}));
  newCalls();
  ASSERT_FALSE(buy().empty());
  EXPECT_TRUE(newCalls().empty());
  EXPECT_EQ(trackingLines("onPayFinish but do not report").size(), 1u);
  EXPECT_TRUE(trackingLines("SolarEngine payFinish orderID").empty());
}

TEST_F(SolarEngineModule, StartedAgainTheModuleTakesTheNewSettingsButForwardsEachEventOnce) {
  ASSERT_NO_FATAL_FAILURE(startChina(kSolarOn));
  // Goes straight to the module, past the China start-up, so the switch has to be a real Boolean.
  // The enabled setting is left out and defaults to true.
  RouterManager::initThirdPart(
      VeskModuleName::solarEngine,
      {{"solar_engine_app_key", "other"}, {"solar_engine_pay_success_report", false}},
      "distinct-2");
  newCalls();
  DaduDID::shared().onCreateRole(R"({"uid":"u-1"})");
  // Three calls, not six: the second start must not subscribe the module to the events again. The
  // paid volume below checks the same with one call instead of two.
  EXPECT_EQ(newCalls().size(), 3u);
  DaduDID::shared().statisticsPaidReportWithVolume(R"({"data":{"volumeData":"1"}})");
  EXPECT_EQ(newCalls().size(), 1u);
  // The second start's switch is the one in force.
  ASSERT_FALSE(buy().empty());
  EXPECT_TRUE(newCalls().empty());
  EXPECT_EQ(trackingLines("onPayFinish but do not report").size(), 1u);
}

}  // namespace
