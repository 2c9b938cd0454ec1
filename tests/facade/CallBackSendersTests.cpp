// The callback senders: each pairs its delegate call with an analytics step, in a fixed order,
// and still tracks when no delegate is there.
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DaduDIDCallBack.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/UtilResults.h"
#include "facade/FacadeTestSupport.h"

using namespace VeskAPI;
using namespace VeskTesting;
using nlohmann::json;
using Strings = std::vector<std::string>;

namespace {

// These constants are built before main() runs, so the Util builders they call cannot count on
// anything a fixture sets up.
const std::string kInitResult = Util::commonCallbackJson(100010, std::string("bad settings"));
// Carries both an SDK code, 100010, and a channel code, 1001. The step must report the channel
// code.
const std::string kLoginResult1001 =
    Util::commonCallbackJson(100010, std::string("登录失败"), 1001, std::string("denied"));
// Built without a channel code, so the step must fall back to the SDK code 100010.
const std::string kLoginResult999 = Util::commonCallbackJson(100010, std::string("登录失败"));
// The pay steps rename these members: productId "p1" arrives as product_id, and paidAmount 6 as
// money 6.0. The JSON library compares whole and floating numbers by value, so 6 and 6.0 match.
const json kProduct = {{"productId", "p1"}, {"paidAmount", 6}, {"gameTradeNo", "g1"}};
// As with the login, the channel's code 2 goes into the step and not the SDK's 200050.
const std::string kPayResult =
    Util::paySuccessOrFailJson(200050, std::string("支付失败"), 2, std::string("store"),
                               std::string("o1"), std::string("g1"), kProduct);
const std::string kCancelResult =
    Util::payCancelJson(std::string("o1"), std::string("g1"), kProduct);

// One row for each sender call, used both with and without a delegate. Each timeline holds exactly
// one "step ..." entry and one delegate call; the test without a delegate relies on that to find
// the step.
struct SenderCase {
  const char* name;
  std::function<void()> send;
  Strings timeline;          // steps and delegate calls, in order
  std::string argument;      // the delegate's argument
  json stepProperties;       // members the step must carry
  Strings absentProperties;  // members it must not carry
};

// The order to keep: onLoginSuccess calls the delegate before its step, while every other sender
// tracks first. Both failure senders for login and init use the sdk_login_ names, so the init
// success step is checked for the absence of the login failure members too.
std::vector<SenderCase> senderCases() {
  const Strings loginFailure = {"sdk_login_fail_code", "sdk_login_fail_msg"};
  const Strings payFailure = {"sdk_pay_fail_code", "sdk_pay_fail_msg"};
  return {
      {"onInitSuccess",
       [] { DaduDIDCallBack::onInitSuccess(); },
       {"step init_success", "onInitNotifierSuccess"},
       "",
       {{"sdk_login_event_id", 1002}},
       loginFailure},
      {"onInitFailure",
       [] { DaduDIDCallBack::onInitFailure(kInitResult); },
       {"step init_fail", "onInitNotifierFailureWithResult"},
       kInitResult,
       {{"sdk_login_event_id", 1003},
        {"sdk_login_fail_code", 100000},  // whatever the result says
        {"sdk_login_fail_msg", kInitResult}},
       {}},
      {"onLoginSuccess",
       [] { DaduDIDCallBack::onLoginSuccess(); },
       {"onAccountLoginSuccess", "step login_success"},
       "",
       {{"sdk_login_event_id", 1012}},
       loginFailure},
      {"onLoginFailure_channel_code",
       [] { DaduDIDCallBack::onLoginFailure(kLoginResult1001); },
       {"step login_fail", "onAccountLoginFailureWithResult"},
       kLoginResult1001,
       {{"sdk_login_event_id", 1013},
        {"sdk_login_fail_code", 1001},
        {"sdk_login_fail_msg", kLoginResult1001}},
       {}},
      {"onLoginFailure_sdk_code",
       [] { DaduDIDCallBack::onLoginFailure(kLoginResult999); },
       {"step login_fail", "onAccountLoginFailureWithResult"},
       kLoginResult999,
       {{"sdk_login_fail_code", 100010}},
       {}},
      {"onLoginCancel",
       [] { DaduDIDCallBack::onLoginCancel(); },
       {"step login_cancel", "onAccountLoginCancel"},
       "",
       {{"sdk_login_event_id", 1014}},
       loginFailure},
      {"onPayFailure",
       [] { DaduDIDCallBack::onPayFailure(kPayResult); },
       {"step pay_fail_channel", "onPayFailureWithResult"},
       kPayResult,
       {{"sdk_pay_event_id", 2013},
        {"sdk_pay_fail_code", 2},
        {"sdk_pay_fail_msg", kPayResult},
        {"sdk_order_id", "o1"},
        {"product_id", "p1"},
        {"game_order_id", "g1"},
        {"money", 6.0}},
       {}},
      {"onPayCancel",
       [] { DaduDIDCallBack::onPayCancel(kCancelResult); },
       {"step pay_cancel_channel", "onPayCancelWithResult"},
       kCancelResult,
       {{"sdk_pay_event_id", 2014}, {"product_id", "p1"}},
       payFailure},
  };
}

}  // namespace

// Analytics started from a configuration record, without a start-up: no implementation is stored.
class CallBackSendersTest : public FacadeTest {
 protected:
  void SetUp() override {
    FacadeTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so without this
    // check the set-up below would still run.
    if (IsSkipped() || HasFatalFailure()) return;  // handed to a process of its own
    auto config = std::make_shared<ConfigModel>();
    config->p_thinking_server_url = "https://collector.example";
    config->p_vesk_thinking_app_id = "vesk-app";
    config->p_thinking_app_id = "game-app";
    // Must come before initThinking(), which takes no arguments and so has to find the addresses
    // and app ids already stored.
    setConfigModel(config);
    ThinkingDataManager::initThinking();
    ASSERT_NE(ThinkingDataManager::sdkInstance(), nullptr);
  }
};

TEST_F(CallBackSendersTest, EachSenderTracksItsStepAndCallsTheDelegateInItsOrder) {
  setSdkDelegate(delegate);
  for (const auto& c : senderCases()) {
    // The delegate's log grows from case to case, so each one compares only what was added after
    // this point.
    const auto before = delegate->timeline().size();
    const auto callsBefore = delegate->calls().size();
    c.send();

    // Kept in one variable because both iterators below must come from the same vector.
    const auto timeline = delegate->timeline();
    EXPECT_EQ(Strings(timeline.begin() + static_cast<std::ptrdiff_t>(before), timeline.end()),
              c.timeline)
        << c.name;
    const auto calls = delegate->calls();
    // Stops the test unless exactly one call was added, so that back() below is this sender's call
    // and not an earlier one.
    ASSERT_EQ(calls.size(), callsBefore + 1) << c.name;
    EXPECT_EQ(calls.back().argument, c.argument) << c.name;  // the result text, unchanged
    const auto step = trackedEvents().back();
    for (const auto& [key, value] : c.stepProperties.items()) {
      // A missing member reads as null, which equals none of the expected values, so absence fails
      // as well. Members not listed in the case are not checked.
      EXPECT_EQ(step.value(key, json()), value) << c.name << " " << key;
    }
    for (const auto& key : c.absentProperties) EXPECT_FALSE(step.contains(key)) << c.name << key;
    // The game's instance receives the same step.
    EXPECT_EQ(ThinkingDataManager::gameInstance()->events().back().properties, step) << c.name;
  }
}

TEST_F(CallBackSendersTest, WithoutADelegateEverySenderStillTracks) {
  ASSERT_EQ(sdkDelegate(), nullptr);
  for (const auto& c : senderCases()) {
    const auto before = trackedSteps().size();
    c.send();
    const auto steps = trackedSteps();
    ASSERT_EQ(steps.size(), before + 1) << c.name;
    // Picks the step out of the pair: rfind with position 0 tests for the prefix. For
    // onLoginSuccess the first entry is the delegate call, so the second is taken.
    const std::string& expected =
        c.timeline[0].rfind("step ", 0) == 0 ? c.timeline[0] : c.timeline[1];
    EXPECT_EQ("step " + steps.back(), expected) << c.name;
  }
}

// The asynchronous store interface reports from its own tasks: the delegate hears there, before
// the sender returns.
TEST_F(CallBackSendersTest, SendersCallTheDelegateOnTheCallersThread) {
  setSdkDelegate(delegate);
  std::vector<std::thread::id> heardOn;
  // Runs on the worker and appends without a lock. That holds because the test's own thread reads
  // the list only after the join.
  delegate->onCall = [&heardOn](const std::string&) {
    heardOn.push_back(std::this_thread::get_id());
  };
  std::thread::id worker;
  std::size_t heardBeforeReturn = 0;
  std::thread task([&] {
    worker = std::this_thread::get_id();
    DaduDIDCallBack::onPayFailure(kPayResult);
    DaduDIDCallBack::onPayCancel(kCancelResult);
    // Counted on the worker once both senders have returned. A call put off to another thread or
    // queue could still be missing here.
    heardBeforeReturn = heardOn.size();
  });
  task.join();
  EXPECT_EQ(heardBeforeReturn, 2u);
  EXPECT_EQ(heardOn, (std::vector<std::thread::id>{worker, worker}));
  // Nothing was waiting on the main queue, so neither call was also posted there.
  EXPECT_EQ(VeskPlatform::MainQueue::shared().drain(), 0u);
  EXPECT_EQ(trackedSteps(), (Strings{"pay_fail_channel", "pay_cancel_channel"}));
}

// ---- The login-success step's account id ----

namespace {
// Keeps only the "login" operations. get<std::string>() throws if an argument is not text, so an
// account id passed as a number would fail the test.
Strings loginCalls(const std::shared_ptr<VeskPlatform::AnalyticsInstance>& instance) {
  Strings out;
  for (const auto& call : instance->calls()) {
    if (call.operation == "login") out.push_back(call.argument.get<std::string>());
  }
  return out;
}
}  // namespace

TEST_F(CallBackSendersTest, LoginSuccessWithoutAnImplementationLogsNobodyIn) {
  setSdkDelegate(delegate);
  DaduDIDCallBack::onLoginSuccess();
  EXPECT_EQ(delegate->timeline(), (Strings{"onAccountLoginSuccess", "step login_success"}));
  // No login call at all, which differs from a login with "": the Global test below expects one
  // call holding the empty text.
  EXPECT_TRUE(loginCalls(ThinkingDataManager::sdkInstance()).empty());
  EXPECT_TRUE(loginCalls(ThinkingDataManager::gameInstance()).empty());
}

// The Global account JSON holds "cpUid" as a number: both instances are logged in with "".
TEST_F(GlobalFacadeTest, LoginSuccessLogsInWithTheEmptyTextForANumericCpUid) {
  startGlobal();
  DaduDIDCallBack::onLoginSuccess();
  EXPECT_EQ(timelineAfterStart(), (Strings{"onAccountLoginSuccess", "step login_success"}));
  // A list with one empty text: each instance is logged in exactly once, even though the id is
  // empty.
  EXPECT_EQ(loginCalls(ThinkingDataManager::sdkInstance()), Strings{""});
  EXPECT_EQ(loginCalls(ThinkingDataManager::gameInstance()), Strings{""});
  // The login comes before the step, so the step is the account's.
  EXPECT_EQ(ThinkingDataManager::sdkInstance()->events().back().accountId, "");
}
