// The Reyun module through the real shared libraries: started by every China start-up (or stopped
// by a missing app key), then every forwarded event reaching the Reyun kit stand-in.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VeskAPI/DateExtensions.h"
#include "VeskAPI/RouterManager.h"
#include "VeskReyun/ReyunOptions.h"
#include "modules/TrackingModuleTestSupport.h"
#include "platform/foundation/Clock.h"

using namespace VeskAPI;
using nlohmann::json;
using ::testing::HasSubstr;
using VeskReyun::ReyunOptions;

namespace {

// The same kit name selects the recorded calls and the record file on disk, so the checks on both
// look at one kit.
constexpr const char* kKit = "Reyun";

// These are the configuration file's names and its values are texts. ReyunOptions reads app_key,
// app_channel_id and a real boolean instead, so the start-up has to rename the settings and turn
// "true" into true before the module sees them.
const json kReyunOn = {{"reyun_app_key", "ry-k3y-secret"},
                       {"reyun_channel_id", "appstore"},
                       {"reyun_pay_success_report", "true"}};

class ReyunModule : public VeskTesting::TrackingModuleTest {
 protected:
  // Reading also consumes: each call gives what the kit recorded since the previous one. Tests
  // therefore call it once and drop the result to clear earlier calls before the step they check.
  std::vector<json> newCalls() { return newKitCalls(kKit); }
  // Builds the whole record of a payment, with params as JSON null. Tests compare it for equality,
  // so an extra, missing or differently typed argument fails them.
  static json payment(const std::string& orderId, const std::string& currency, double amount) {
    return {{"call", "payment"},
            {"args",
             {{"orderId", orderId},
              {"paymentType", "apple"},
              {"currencyType", currency},
              {"amount", amount},
              {"params", nullptr}}}};
  }
  // The order id expected when a payment has no order: "NO_" and the wall clock in milliseconds.
  // It is worked out after the event, so it matches only while the clock has not moved since the
  // module reported.
  static std::string noOrder() {
    return "NO_" + std::to_string(toMilliseconds(VeskPlatform::Clock::current()->wallNow()));
  }
};

// A setting that is absent or of another type falls back to its default: an empty key, an empty
// channel, and reporting switched on.
TEST(ReyunOptionsTest, EachSettingIsTakenOnlyWithItsOwnType) {
  struct Case {
    json settings;
    std::string appKey;
    std::string channel;
    bool report;
  };
  // In the fourth row the text "false" is not a boolean, so reporting stays true; only the real
  // false of the third row turns it off.
  const std::vector<Case> cases = {
      {json::object(), "", "", true},
      {nullptr, "", "", true},
      {{{"app_key", "k"}, {"app_channel_id", "c"}, {"enable_pay_success_report", false}},
       "k",
       "c",
       false},
      {{{"app_key", 1}, {"app_channel_id", false}, {"enable_pay_success_report", "false"}},
       "",
       "",
       true},
      {{{"app_key", nullptr}, {"app_channel_id", nullptr}, {"enable_pay_success_report", nullptr}},
       "",
       "",
       true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.settings.dump());
    const ReyunOptions options(test.settings);
    EXPECT_EQ(options.appKey, test.appKey);
    EXPECT_EQ(options.appChannelId, test.channel);
    EXPECT_EQ(options.enablePaySuccessReport, test.report);
  }
}

TEST_F(ReyunModule, TheChinaStartUpStartsTheKitWithKeyAndChannelWithoutLoggingTheKey) {
  ASSERT_NO_FATAL_FAILURE(startChina(kReyunOn));
  // Comparing the full list fixes the order as well as the content: pre-initialisation, then
  // search ads attribution, then initialisation. The kit's record replaces the key with "<set>",
  // so this proves a key was passed but not which one.
  EXPECT_EQ(newCalls(), (std::vector<json>{
                            {{"call", "preInitWithAppKey"}, {"args", {{"appKey", "<set>"}}}},
                            {{"call", "enableAppleSearchAdsAttribution"}, {"args", json::object()}},
                            {{"call", "initWithAppKey"},
                             {"args",
                              {{"appKey", "<set>"},
                               {"channelId", "appstore"},
                               {"caid1", nullptr},
                               {"caid2", nullptr},
                               {"installParams", nullptr},
                               {"startupParams", nullptr}}}}}));
  const auto started = trackingLines("msg=initReyun");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_THAT(started[0], HasSubstr(" app-key="));
  EXPECT_THAT(started[0], HasSubstr("channel-id=appstore"));
  EXPECT_THAT(started[0], HasSubstr("level=info"));
  EXPECT_TRUE(logs->containing("ry-k3y-secret").empty());
  std::ifstream file(VeskPlatform::KitCallLog::filePath(kKit));
  // The empty braces stand for the end-of-stream iterator, so the whole file is read.
  const std::string written((std::istreambuf_iterator<char>(file)), {});
  // Finding a known call first shows that the file was really written; without it, the check for
  // the absent key would also pass on an empty or unopened file.
  EXPECT_THAT(written, HasSubstr("initWithAppKey"));
  EXPECT_THAT(written, ::testing::Not(HasSubstr("ry-k3y-secret")));
}

TEST_F(ReyunModule, WithoutAChannelTheKitGetsTheDefaultChannel) {
  ASSERT_NO_FATAL_FAILURE(startChina({{"reyun_app_key", "ry-key"}}));
  const auto calls = newCalls();
  // Must stop the test on a mismatch, because the next line indexes the third call,
  // initWithAppKey.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2]["args"]["channelId"], "_default_");
  const auto started = trackingLines("msg=initReyun");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_THAT(started[0], HasSubstr("channel-id=_default_"));
}

TEST_F(ReyunModule, WithoutAnAppKeyOnlyTheWarningIsLoggedAndNoEventReachesTheKit) {
  // The configuration holds no Reyun settings: the core still starts the module.
  ASSERT_NO_FATAL_FAILURE(startChina(json::object()));
  const auto warned = trackingLines("Reyun AppKey is Nil");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_THAT(warned[0], HasSubstr("level=warning"));
  DaduDID::shared().onCreateRole(R"({"uid":"u-1"})");
  DaduDID::shared().onEnterGame(R"({"uid":"u-1"})");
  DaduDID::shared().statisticsPaidReportWithVolume(R"({"data":{"volumeData":"6"}})");
  // Looks at the kit's full record, not just the new calls, so it covers the start-up as well as
  // the three events.
  EXPECT_TRUE(kitCalls(kKit).empty());
  EXPECT_TRUE(trackingLines("initReyun").empty());
  EXPECT_TRUE(trackingLines("Volume is not a number").empty());
}

TEST_F(ReyunModule, RoleCreationRegistersAndGameEntryLogsInTheAccount) {
  ASSERT_NO_FATAL_FAILURE(startChina(kReyunOn));
  newCalls();
  // The two events carry different user ids, so an id passed to the wrong kit call would show.
  DaduDID::shared().onCreateRole(R"({"uid":"u-7"})");
  DaduDID::shared().onEnterGame(R"({"uid":"u-8"})");
  EXPECT_EQ(newCalls(),
            (std::vector<json>{{{"call", "registerWithAccountId"},
                                {"args", {{"accountId", "u-7"}, {"params", nullptr}}}},
                               {{"call", "loginWithAccountId"},
                                {"args", {{"accountId", "u-8"}, {"params", nullptr}}}}}));
  const auto created = trackingLines("msg=onCreateRole");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_THAT(created[0], HasSubstr("u-7"));
  EXPECT_EQ(trackingLines("msg=onEnterGame").size(), 1u);
}

TEST_F(ReyunModule, PaidVolumesThatAreNumbersAreReportedAsPayments) {
  ASSERT_NO_FATAL_FAILURE(startChina(kReyunOn));
  // Exponents and hexadecimal floats count as numbers: "1e2" is 100 and "0x1p-1" is 1 × 2^-1 =
  // 0.5. Amounts are compared exactly, so "6.99" has to arrive as the double 6.99, not as about
  // 6.98999977, which is what single precision widened to double gives. Zero is still reported.
  const std::vector<std::pair<std::string, double>> numbers = {
      {"6", 6}, {"6.99", 6.99}, {"0.53", 0.53}, {"1e2", 100}, {"0x1p-1", 0.5}, {"0", 0}};
  for (const auto& [volume, amount] : numbers) {
    SCOPED_TRACE("volume \"" + volume + "\"");
    newCalls();
    DaduDID::shared().statisticsPaidReportWithVolume(
        json{{"data", {{"volumeData", volume}}}}.dump());
    EXPECT_EQ(newCalls(), std::vector<json>{payment(noOrder(), "CNY", amount)});
  }
  const auto reported = trackingLines("msg=onItemConsume");
  ASSERT_EQ(reported.size(), numbers.size());
  EXPECT_THAT(reported[0], HasSubstr("6"));

  // The whole text has to be a number: a parser that skips leading blanks or stops at the first
  // odd character would take " 6" or "6x" as 6.
  for (const std::string volume : {"abc", "", " 6", "6 ", "\n6", "6x", "6,5"}) {
    SCOPED_TRACE("volume \"" + volume + "\"");
    newCalls();
    DaduDID::shared().statisticsPaidReportWithVolume(
        json{{"data", {{"volumeData", volume}}}}.dump());
    EXPECT_TRUE(newCalls().empty());
  }
  // One warning for each of the seven texts above; the count changes with that list.
  EXPECT_EQ(trackingLines("Volume is not a number").size(), 7u);
  EXPECT_EQ(trackingLines("msg=onItemConsume").size(), numbers.size());
}

// Numbers that are no payment: not-a-number, infinities (a volume beyond the float's range reads
// as one), an amount whose hundredths overflow, a negative amount. Each is skipped with one
// warning, as the other modules that report payments skip them.
TEST_F(ReyunModule, PaidVolumesThatAreNoPaymentAreSkippedWithAWarning) {
  ASSERT_NO_FATAL_FAILURE(startChina(kReyunOn));
  // "1e39" exceeds the largest float, about 3.4e38. "1e17" is finite, but it makes 1e19
  // hundredths, more than the 9.22e18 a signed 64-bit integer can hold.
  const std::vector<std::string> volumes = {"nan",  "NaN",  "inf",  "-INF", "infinity",
                                            "1e39", "1e17", "-2.5", "-0.01"};
  for (const auto& volume : volumes) {
    SCOPED_TRACE("volume \"" + volume + "\"");
    newCalls();
    DaduDID::shared().statisticsPaidReportWithVolume(
        json{{"data", {{"volumeData", volume}}}}.dump());
    EXPECT_TRUE(newCalls().empty());
  }
  const auto warned = trackingLines("Volume is not a payable amount");
  ASSERT_EQ(warned.size(), volumes.size());
  // Warnings come in the order of the events, so index i pairs each with its volume. The text is
  // logged as it was given, capitals included.
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    EXPECT_THAT(warned[i], HasSubstr("level=warning"));
    EXPECT_THAT(warned[i], HasSubstr(volumes[i]));
  }
  EXPECT_TRUE(trackingLines("msg=onItemConsume").empty());
  // These texts do parse as numbers, so they must get the other warning and not this one.
  EXPECT_TRUE(trackingLines("Volume is not a number").empty());
}

TEST_F(ReyunModule, AVerifiedPurchaseIsReportedWithItsOrderAmountAndCurrency) {
  ASSERT_NO_FATAL_FAILURE(startChina(kReyunOn));
  // Totals in single precision: the log writes each as its shortest decimal (6 is 6.0).
  const std::vector<std::pair<double, std::string>> totals = {
      {6.0, "6.0"}, {6.99, "6.99"}, {0.53, "0.53"}, {64.8, "64.8"}};
  for (const auto& [total, text] : totals) {
    SCOPED_TRACE(text);
    newCalls();
    // Paid in full: the server takes no order that pays more than its total.
    const std::string tradeNo = buy({{"totalAmount", total}, {"paidAmount", total}});
    // An empty trade number means the purchase did not go through, which would leave nothing to
    // compare.
    ASSERT_FALSE(tradeNo.empty());
    // The purchase flow sets the store's currency on the order.
    EXPECT_EQ(newCalls(), std::vector<json>{payment(tradeNo, "CNY", total)});
    const auto logged = trackingLines("msg=Reyun payFinish orderID");
    ASSERT_FALSE(logged.empty());
    // Log lines pile up over the loop, so the last one belongs to this purchase; the trade number
    // confirms it.
    EXPECT_THAT(logged.back(), HasSubstr(tradeNo));
    // The closing space ends the number: "amount=6.99 " does not match a line that says 6.9899998
    // or 6.990001.
    EXPECT_THAT(logged.back(), HasSubstr("amount=" + text + " "));
  }
}

TEST_F(ReyunModule, WithoutThePayReportSwitchAVerifiedPurchaseIsOnlyLogged) {
  ASSERT_NO_FATAL_FAILURE(
      startChina({{"reyun_app_key", "ry-key"}, {"reyun_pay_success_report", "false"}}));
  newCalls();
  // The purchase has to succeed first, so that the missing kit call is due to the switch and not
  // to a failed order.
  ASSERT_FALSE(buy().empty());
  EXPECT_TRUE(newCalls().empty());
  EXPECT_EQ(trackingLines("onPayFinish but do not report").size(), 1u);
  EXPECT_TRUE(trackingLines("Reyun payFinish orderID").empty());
}

TEST_F(ReyunModule, StartedAgainTheModuleForwardsEachEventOnce) {
  ASSERT_NO_FATAL_FAILURE(startChina(kReyunOn));
  // Calls the router directly, so the setting has the module's own name, app_key, not the
  // configuration file's reyun_app_key.
  RouterManager::initThirdPart(VeskModuleName::reyun, {{"app_key", "again"}}, "");
  // A start without a key changes the settings but takes nothing away.
  RouterManager::initThirdPart(VeskModuleName::reyun, json::object(), "");
  // Drops the calls recorded by the starts, leaving only those of the events. Exactly one call per
  // event then shows that starting again did not subscribe the module a second time.
  newCalls();
  DaduDID::shared().onEnterGame(R"({"uid":"u-1"})");
  EXPECT_EQ(newCalls().size(), 1u);
  DaduDID::shared().statisticsPaidReportWithVolume(R"({"data":{"volumeData":"1"}})");
  EXPECT_EQ(newCalls().size(), 1u);
}

}  // namespace
