// The Global flavour's operations: login and binding by account type, the account JSON, sharing
// through the share module and its completion, and opening web addresses.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Global/DaduDIDGB.h"
#include "VeskAPI/ModuleRegistry.h"
#include "VeskAPI/RouterManager.h"
#include "VeskAPI/ShareModel.h"
#include "VeskAPI/VeskShareType.h"
#include "facade/FacadeTestSupport.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIApplicationTesting.h"

using namespace VeskAPI;
using namespace VeskTesting;
using nlohmann::json;
using Strings = std::vector<std::string>;

namespace {

// "accountType" texts and numbers that name a platform, and arguments that cannot be read.
const char* const kReadable[] = {R"({"accountType":"1"})", R"({"accountType":"+7"})",
                                 R"({"accountType":7})"};
// Sits next to kReadable to mark the border of what parses: "+7" is read as a number but "+"
// alone, " 1" and "1.0" are not; the number 7 passes while 1.0 and true do not. 4 is refused both
// as text and as a number, and the twenty nines exceed any 64-bit integer.
const char* const kUnreadable[] = {"abc",
                                   "[1]",
                                   "{}",
                                   R"({"accountType":"x"})",
                                   R"({"accountType":"4"})",
                                   R"({"accountType":""})",
                                   R"({"accountType":"+"})",
                                   R"({"accountType":" 1"})",
                                   R"({"accountType":"1.0"})",
                                   R"({"accountType":1.0})",
                                   R"({"accountType":true})",
                                   R"({"accountType":"99999999999999999999"})",
                                   R"({"accountType":4})"};

}  // namespace

// Every login is answered: a readable account type by the account service (a guest by the
// unreachable server, Apple by the sign-in kit's default cancel), anything else with the parse
// failure. An account type the parser refuses is answered before the login start.
TEST_F(GlobalFacadeTest, LoginAnswersEveryAccountType) {
  // Starting up already sends one delegate call, onInitNotifierSuccess, so the waits and counts
  // below begin at one, not zero.
  startGlobal();
  struct Expectation {
    const char* text;
    json result;
  };
  std::vector<Expectation> cases;
  // Shared by both Apple spellings, the text "+7" and the number 7, so the test also shows that
  // the two forms end in the same result.
  const json cancelled = failure(100090, "用户取消了授权请求", 1001,
                                 "The operation couldn't be completed. (error 1001.)");
  cases.push_back({kReadable[0], failure(400, "网络错误")});
  cases.push_back({kReadable[1], cancelled});
  cases.push_back({kReadable[2], cancelled});
  // Added after the three readable cases on purpose: the loop tells the two groups apart by index
  // alone.
  for (const char* text : kUnreadable) cases.push_back({text, failure(100010, "参数解析错误")});

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // The timeline grows across all cases, so its length before the login marks where this case's
    // own entries begin.
    const auto before = delegate->timeline().size();
    facade().accountLogin(c.text, nullptr);
    // Case i needs i + 2 calls in total: the start-up call, one answer for each earlier case and
    // its own. For i = 0 that is 2. ASSERT stops the test here, because back() below would
    // otherwise read the previous case's answer.
    ASSERT_TRUE(waitForCalls(*delegate, i + 2)) << c.text;
    const auto timeline = delegate->timeline();
    // True for the cases made from kReadable; a new readable text must be pushed before the
    // unreadable ones and this 3 raised with it.
    const bool readable = i < 3;
    const Strings expected =
        readable
            ? Strings{"step login_start", "step login_fail", "onAccountLoginFailureWithResult"}
            : Strings{"step login_fail", "onAccountLoginFailureWithResult", "step login_start"};
    // The timeline mixes analytics steps and delegate calls in one sequence, so this checks their
    // order as well as their presence. In the refused cases login_start comes last, after the
    // answer the wait looks for, so it must already be recorded when the timeline is read.
    EXPECT_EQ(Strings(timeline.begin() + static_cast<std::ptrdiff_t>(before), timeline.end()),
              expected)
        << c.text;
    EXPECT_EQ(json::parse(delegate->calls().back().argument), c.result) << c.text;
  }
}

// Uses the same account type texts as the login test, but compares the analytics steps before and
// after the whole run instead of an order within each case.
TEST_F(GlobalFacadeTest, BindAnswersEveryAccountTypeWithoutAnalytics) {
  startGlobal();
  // Taken after start-up, so the steps that starting records do not count against the binds.
  const auto stepsBefore = trackedSteps();
  std::vector<std::pair<const char*, json>> cases;
  const json cancelled = failure(100090, "用户取消了授权请求", 1001,
                                 "The operation couldn't be completed. (error 1001.)");
  cases.emplace_back(kReadable[0], failure(100010, "不支持的账号类型"));  // a guest binds nothing
  cases.emplace_back(kReadable[1], cancelled);
  cases.emplace_back(kReadable[2], cancelled);
  for (const char* text : kUnreadable) cases.emplace_back(text, failure(100010, "参数解析错误"));

  for (const auto& [text, result] : cases) {
    const auto before = delegate->calls().size();
    facade().accountBind(text);
    ASSERT_TRUE(waitForCalls(*delegate, before + 1)) << text;
    const auto calls = delegate->calls();
    // The wait is satisfied by at least one new call; this exact count also fails a bind that is
    // answered twice.
    ASSERT_EQ(calls.size(), before + 1) << text;
    EXPECT_EQ(calls.back().name, "onAccountBindFailureWithResult") << text;
    EXPECT_EQ(json::parse(calls.back().argument), result) << text;
  }
  EXPECT_EQ(trackedSteps(), stepsBefore);
}

// Compared as text, not as parsed JSON, so key order and the absence of spaces are part of what is
// checked.
TEST_F(GlobalFacadeTest, UserInfoBeforeALoginHoldsTheInitialValues) {
  const std::string initial =
      R"({"accessToken":"","cpUid":0,"newUser":true,"relateType":0,"uid":0})";
  EXPECT_EQ(DaduDIDGB().getUserInfo(), initial);  // also before any start-up
  startGlobal();
  EXPECT_EQ(facade().getUserInfo(), initial);
}

// ---- Sharing ----

TEST_F(GlobalFacadeTest, ShareWithoutTheShareModuleIsAnsweredWithAFailure) {
  // No share module is registered in this test, so the two readable shares fail at the module
  // lookup and the third fails at parsing.
  startGlobal();
  facade().socialShare(R"({"platform":"facebook","shareTitle":"Come play"})");
  facade().socialShare(R"({"platform":"line"})");
  facade().socialShare("abc");

  const auto calls = delegate->calls();
  // One start-up call plus three share answers. There is no wait, so each answer has to be
  // delivered before socialShare returns.
  ASSERT_EQ(calls.size(), 4u);
  for (std::size_t i = 1; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].name, "onSocialShareFailureWithResult");
    EXPECT_EQ(json::parse(calls[i].argument)["sdk"]["code"], 300010) << calls[i].argument;
  }
  // Shares code 300010 with the missing-module failures; only the message tells a parse failure
  // apart.
  EXPECT_EQ(json::parse(calls[3].argument), failure(300010, "参数解析错误"));
  EXPECT_EQ(logs.containing("VeskShare 模块加载失败").size(), 1u);  // looked up once
}

namespace {

// A share module that answers each share with the code queued for it.
struct ShareRequest {
  VeskShareType type;
  std::shared_ptr<ShareModel> model;
};
// Kept outside the module because the registry's factory creates it and the test never holds a
// pointer to it. The list lives as long as the process and nothing here empties it, so another
// test using this module would have to clear it first.
std::vector<ShareRequest>& shareRequests() {
  static std::vector<ShareRequest> requests;
  return requests;
}
struct ShareReply {
  std::int64_t code;
  std::optional<std::string> message;
  std::optional<VeskError> error;
};
// Replies are matched to requests by position, so they must be queued in the order of the shares
// and before the first one.
std::vector<ShareReply>& shareReplies() {
  static std::vector<ShareReply> replies;
  return replies;
}
class RecordingShareModule : public RouterManager {
 protected:
  void handleShareWith(VeskShareType type, std::shared_ptr<ShareModel> model,
                       ModuleCompletion complete) override {
    // Recorded before the reply is picked, so size() - 1 is this request's index: the first share
    // makes the size 1 and takes reply 0. With no reply queued for it, at() throws
    // std::out_of_range.
    shareRequests().push_back({type, model});
    const ShareReply reply = shareReplies().at(shareRequests().size() - 1);
    // Completes inside the call, which lets the test read the delegate's calls straight after the
    // shares without waiting.
    complete(reply.code, reply.message, reply.error, nullptr);
  }
};

}  // namespace

TEST_F(GlobalFacadeTest, ShareChoosesFacebookOnlyForTheExactNameAndPassesTheModulesAnswer) {
  ModuleRegistry::registerClass("VeskShare.ShareManager",
                                [] { return std::make_shared<RecordingShareModule>(); });
  startGlobal();
  // One reply for each share below, in order: success, cancel, then a failure carrying both a
  // message and an error.
  shareReplies() = {{0, std::nullopt, std::nullopt},
                    {300011, std::nullopt, std::nullopt},
                    {300010, "分享失败", VeskError{4, "The operation couldn’t be completed."}}};

  // The two raw strings join into one JSON text. shareQuote is a number here, and the model is
  // expected to hold an empty string for it instead of refusing the share.
  facade().socialShare(
      R"({"platform":"facebook","shareTitle":"Come play","shareLinkURL":"https://game.example/",)"
      R"("shareQuote":7})");
  // A capital F is enough to miss the exact match, and so is leaving platform out in the next
  // share; both go to line.
  facade().socialShare(R"({"platform":"Facebook"})");
  facade().socialShare(R"({"shareText":"hello"})");

  const auto& requests = shareRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].type, VeskShareType::facebook);
  EXPECT_EQ(requests[0].model->shareTitle, "Come play");
  EXPECT_EQ(requests[0].model->shareLinkURL, "https://game.example/");
  EXPECT_EQ(requests[0].model->shareQuote, "");
  EXPECT_EQ(requests[1].type, VeskShareType::line);
  EXPECT_EQ(requests[2].type, VeskShareType::line);
  EXPECT_EQ(requests[2].model->shareText, "hello");

  const auto calls = delegate->calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].name, "onSocialShareSuccess");
  EXPECT_EQ(calls[2].name, "onSocialShareCancel");
  EXPECT_EQ(calls[3].name, "onSocialShareFailureWithResult");
  EXPECT_EQ(json::parse(calls[3].argument),
            failure(300010, "分享失败", 4, "The operation couldn’t be completed."));
  EXPECT_EQ(trackedSteps(), (Strings{"init_start", "init_success"}));  // no analytics for shares
}

// shareCompletion is static, so the cases run without starting the SDK. Code 0 is a success even
// with a message and an error present, 300010 is a failure whose missing message becomes an empty
// string, and other codes, such as 500, count as a cancel.
TEST_F(FacadeTest, ShareCompletionMapsCodesToTheDelegate) {
  struct Case {
    std::int64_t code;
    std::optional<std::string> message;
    std::optional<VeskError> error;
    std::string call;
    json result;  // for the failure
  } cases[] = {
      {300010, "分享失败", VeskError{4, "denied"}, "onSocialShareFailureWithResult",
       failure(300010, "分享失败", 4, "denied")},
      {300010, std::nullopt, std::nullopt, "onSocialShareFailureWithResult", failure(300010, "")},
      {0, "ignored", VeskError{4, "ignored"}, "onSocialShareSuccess", json()},
      {300011, std::nullopt, std::nullopt, "onSocialShareCancel", json()},
      {500, std::nullopt, std::nullopt, "onSocialShareCancel", json()},
  };
  // With the delegate slot empty nothing is sent (and nothing fails).
  for (const auto& c : cases) DaduDIDGB::shareCompletion(c.code, c.message, c.error);

  // From here on the same cases run again, this time with a delegate to receive them.
  setSdkDelegate(delegate);
  for (const auto& c : cases) {
    DaduDIDGB::shareCompletion(c.code, c.message, c.error);
    const auto call = delegate->calls().back();
    EXPECT_EQ(call.name, c.call) << c.code;
    // A null result marks the success and cancel cases, whose argument is not compared.
    if (!c.result.is_null()) {
      EXPECT_EQ(json::parse(call.argument), c.result) << c.code;
    }
  }
  // Five cases give five calls, so nothing from the pass without a delegate was kept and delivered
  // later.
  EXPECT_EQ(delegate->calls().size(), std::size(cases));
}

// ---- Browser ----

TEST_F(GlobalFacadeTest, OnlyCompleteWebAddressesAreOpened) {
  startGlobal();
  auto& application = VeskPlatform::UIApplication::shared();
  VeskPlatform::UIApplicationTesting::reset();
  // Registering the scheme makes sure that a refused gamescheme address is refused by the facade's
  // own check and not because the application cannot open it.
  application.registerScheme("gamescheme");  // openable, but not a web address

  const std::string full = "https://www.example.com/news/item?id=42&lang=en";
  // Of the nine texts only the first two open. The last is a valid address but not JSON, so it is
  // dropped like the others.
  for (const std::string& text :
       {R"({"url":")" + full + R"("})", std::string(R"({"url":"http://example.com"})"),
        std::string(R"({"url":"https://example.com/a b"})"),
        std::string(R"({"url":"gamescheme://open"})"), std::string(R"({"url":"mailto:a@b.c"})"),
        std::string(R"({"url":""})"), std::string(R"({"url":5})"), std::string(R"({"link":"x"})"),
        std::string("https://www.example.com/")}) {
    facade().openBrowser(text);
  }

  EXPECT_EQ(application.openedURLs(), (Strings{full, "http://example.com"}));
  // Refused addresses are silent: no delegate call beyond the start-up one, and no toast.
  EXPECT_EQ(delegate->callNames(), Strings{"onInitNotifierSuccess"});
  EXPECT_EQ(shownToast(), "");
}
