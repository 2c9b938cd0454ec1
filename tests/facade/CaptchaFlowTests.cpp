// The man-machine check before guarded Passport calls, against the server emulator: skipped when
// Passport needs no test, else the captcha page over the game with its result, close and load
// failure; each check ends once, and a check that cannot be made never leaves the HUD up.
#include <httplib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/ManualClock.h"
#include "China/CHAccountMaintenance.h"
#include "China/CHCaptchaFlow.h"
#include "China/GlobalPassportConfig.h"
#include "China/VeskViewController.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/VeskHUD.h"
#include "VeskAPI/WebViewController.h"
#include "facade/ChinaAccountTestSupport.h"
#include "screens/WebPageSupport.h"

using namespace VeskAPI;
using nlohmann::json;
using VeskPlatform::MainQueue;
using VeskPlatform::ScriptedWebEngine;
using VeskPlatform::UIViewController;
using VeskTesting::ChinaAccountTest;

namespace {

class CaptchaFlow : public ChinaAccountTest {
 protected:
  struct Ends {
    int finishes = 0;
    int cancels = 0;
    std::optional<std::string> captchaId;
    std::optional<std::string> result;
  };

  void SetUp() override {
    ChinaAccountTest::SetUp();
    setGameRootController(root);
  }

  // Starts a check the way the pages do: the loading HUD first, then the captcha request. Its
  // ends are counted in `into` (`ends` unless told).
  void createCaptcha(const std::string& account, const std::string& action, Ends& into) {
    VeskHUD::showLoading();
    CHCaptchaFlow::shared()->createCaptcha(
        account, action,
        [&into](std::optional<std::string> id, std::optional<std::string> result) {
          ++into.finishes;
          into.captchaId = std::move(id);
          into.result = std::move(result);
        },
        [&into] { ++into.cancels; });
  }
  void createCaptcha(const std::string& account, const std::string& action) {
    createCaptcha(account, action, ends);
  }
  bool waitForEnd() {
    return runUntil([&] { return ends.finishes + ends.cancels > 0; });
  }
  // The captcha page the game's root screen presents, once the captcha reply has arrived.
  std::shared_ptr<WebViewController> waitForPage() { return VeskTesting::presentedWebPage(*root); }
  // The page posts a command object (as its JSON text, as pages do).
  static void send(WebViewController& page, const json& message) {
    VeskTesting::postFromPage(page, "vesk", message.dump());
  }

  std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
  Ends ends;
};

TEST_F(CaptchaFlow, WithoutATestTheIdComesBackAtOnceAndTheGuardedCallGoesThrough) {
  emulator.addAccount(phoneAccount("13800138000"));
  createCaptcha("13800138000", "/v3/forgotPassword");
  ASSERT_TRUE(waitForEnd());

  EXPECT_EQ(ends.finishes, 1);
  ASSERT_TRUE(ends.captchaId.has_value());
  EXPECT_FALSE(ends.result.has_value());
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_TRUE(spinnerShown());  // left up for the Passport call that follows
  EXPECT_TRUE(logged("Skip verification"));
  const auto sent = emulator.requests("/passport/v3/createCaptcha");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].params.value("account", ""), "13800138000");
  EXPECT_EQ(sent[0].params.value("action", ""), "/v3/forgotPassword");

  bool codeSent = false;
  CHAccountMaintenance::sendResetPwdCode("13800138000", *ends.captchaId, std::nullopt, std::nullopt,
                                         [&](auto&&) { codeSent = true; });
  ASSERT_TRUE(runUntil([&] { return codeSent; }));
  EXPECT_FALSE(spinnerShown());
  EXPECT_TRUE(emulator.lastSmsCode("13800138000").has_value());
}

TEST_F(CaptchaFlow, ASolvedTestClosesThePageAndFinishesOnceWithIdAndResult) {
  emulator.setCaptchaRequired(true);
  emulator.addAccount(phoneAccount("13800138000"));
  VeskTesting::holdPagesAt(emulator.passportUrl() + "/captcha");
  createCaptcha("13800138000", "/v3/forgotPassword");
  const auto page = waitForPage();
  ASSERT_TRUE(page);

  EXPECT_EQ(page->modalPresentationStyle, WebViewController::kPresentationCustom);
  EXPECT_FALSE(page->isShowNavigationBar());
  EXPECT_FALSE(page->shouldShowToast());
  EXPECT_TRUE(page->addTransparentBg());
  EXPECT_EQ(page->size().width, 100);
  EXPECT_EQ(page->size().height, 100);
  EXPECT_EQ(page->url().rfind(emulator.passportUrl() + "/captcha?captcha_id=cap", 0), 0U)
      << page->url();
  EXPECT_NE(page->url().find("&captcha_provider=emulator&captcha_config=%7B"), std::string::npos);
  EXPECT_NE(page->url().find("&lang=" + Util::getPrimarySystemLanguage()), std::string::npos);
  EXPECT_TRUE(spinnerShown());  // while the page loads

  VeskTesting::finishLoad(*page);
  EXPECT_FALSE(spinnerShown());
  EXPECT_TRUE(logged("Man-machine verification webview load success"));

  // Other commands and incomplete results are only logged; the page stays.
  send(*page, {{"cmd", "resize"}, {"args", {{"h", 3}}}});
  send(*page, {{"cmd", "captcha_result"}, {"args", {{"captcha_id", "cap1"}}}});
  send(*page,
       {{"cmd", "captcha_result"}, {"args", {{"captcha_id", "cap1"}, {"captcha_result", 7}}}});
  send(*page, {{"cmd", "captcha_result"}, {"args", "captcha_id=cap1"}});
  EXPECT_EQ(logs->containing("Invalid parameters, captcha_id or captcha_result is nil").size(), 3U);
  EXPECT_EQ(root->presentedViewController(), page);
  EXPECT_EQ(ends.finishes, 0);

  VeskTesting::answerCaptcha(*page, "cap-answer-id", "ANSWER-8H2K");
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(ends.finishes, 1);
  EXPECT_EQ(ends.captchaId, "cap-answer-id");
  EXPECT_EQ(ends.result, "ANSWER-8H2K");

  // The check is over: a repeated result or a late close reach nobody.
  VeskTesting::answerCaptcha(*page, "cap-answer-id", "ANSWER-8H2K");
  VeskTesting::closePage(*page);
  EXPECT_EQ(ends.finishes, 1);
  EXPECT_EQ(ends.cancels, 0);
  expectNotLogged({"ANSWER-8H2K"});
}

TEST_F(CaptchaFlow, TheCaptchaAnswerUnlocksTheGuardedCallThatIsRefusedWithoutIt) {
  emulator.setCaptchaRequired(true);
  emulator.addAccount(phoneAccount("13800138000"));
  createCaptcha("13800138000", "/v3/forgotPassword");
  const auto page = waitForPage();
  ASSERT_TRUE(page);
  const std::string captchaId = VeskTesting::captchaIdOf(*page);
  VeskTesting::answerCaptcha(*page, captchaId, "solved");
  ASSERT_EQ(ends.finishes, 1);

  // Without the answer Passport refuses: toast and failed step, no completion.
  bool completed = false;
  CHAccountMaintenance::sendResetPwdCode("13800138000", "", std::nullopt, std::nullopt,
                                         [&](auto&&) { completed = true; });
  ASSERT_TRUE(waitForLog("请求验证码失败(忘记密码) step1"));
  MainQueue::shared().drain();
  EXPECT_FALSE(completed);
  EXPECT_EQ(toasts().back(), "captcha required");
  EXPECT_EQ(steps().back(), "1163 tq_login_get_sms_code_fail");

  CHAccountMaintenance::sendResetPwdCode("13800138000", *ends.captchaId, ends.result, std::nullopt,
                                         [&](auto&&) { completed = true; });
  ASSERT_TRUE(runUntil([&] { return completed; }));
  EXPECT_TRUE(emulator.lastSmsCode("13800138000").has_value());
  const auto sent = emulator.requests("/passport/v3/forgotPassword").back().params;
  EXPECT_EQ(sent.value("captchaResult", ""), "solved");
  expectNotLogged({"solved", *emulator.lastSmsCode("13800138000")});
}

TEST_F(CaptchaFlow, PassportTakesOnlyTheResultItsCaptchaPageGotForThatCaptcha) {
  emulator.setCaptchaRequired(true);
  emulator.addAccount(phoneAccount("13800138000"));
  httplib::Client server("127.0.0.1", emulator.port());

  // The emulator's captcha page: it asks for its captcha's result and answers through the bridge.
  const auto page = server.Get("/passport/captcha?captcha_id=x");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  for (const char* part : {"captcha/answer", "'vesk'", "'closeEvent'", "captcha_result",
                           "window.handlePlexoCallback"}) {
    EXPECT_NE(page->body.find(part), std::string::npos) << part;
  }
  const auto answerOf = [&](const std::string& captchaId) {
    const auto reply = server.Get("/passport/captcha/answer?captcha_id=" + captchaId);
    return reply ? json::parse(reply->body) : json();
  };
  EXPECT_EQ(answerOf("never-issued").value("code", -1), 0);

  // A result the page was not given is refused; the page's own result is taken.
  for (const bool forged : {true, false}) {
    ends = {};
    createCaptcha("13800138000", "/v3/forgotPassword");
    const auto web = waitForPage();
    ASSERT_TRUE(web);
    const std::string captchaId = VeskTesting::captchaIdOf(*web);
    const std::string result = answerOf(captchaId).value("captcha_result", "");
    ASSERT_FALSE(result.empty());
    VeskTesting::answerCaptcha(*web, captchaId, forged ? "pass-0" : result);
    ASSERT_EQ(ends.finishes, 1);

    bool completed = false;
    CHAccountMaintenance::sendResetPwdCode("13800138000", *ends.captchaId, ends.result,
                                           std::nullopt, [&](auto&&) { completed = true; });
    if (forged) {
      ASSERT_TRUE(waitForLog("请求验证码失败(忘记密码) step1"));
      MainQueue::shared().drain();
      EXPECT_EQ(toasts().back(), "invalid captcha");
      EXPECT_FALSE(completed);
    } else {
      ASSERT_TRUE(runUntil([&] { return completed; }));
    }
  }
}

TEST_F(CaptchaFlow, ClosingThePageCancelsOnceAndHidesTheHud) {
  emulator.setCaptchaRequired(true);
  createCaptcha("someone", "/v3/login");
  const auto page = waitForPage();
  ASSERT_TRUE(page);

  VeskTesting::closePage(*page);
  EXPECT_EQ(ends.cancels, 1);
  EXPECT_EQ(ends.finishes, 0);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_FALSE(spinnerShown());

  VeskTesting::answerCaptcha(*page, "cap1", "late");
  VeskTesting::closePage(*page);
  EXPECT_EQ(ends.cancels, 1);
  EXPECT_EQ(ends.finishes, 0);
}

TEST_F(CaptchaFlow, APageThatFailsToLoadClosesToastsAndFinishesWithNothing) {
  emulator.setCaptchaRequired(true);
  VeskTesting::holdPagesAt(emulator.passportUrl() + "/captcha");
  createCaptcha("someone", "/v3/login");
  const auto page = waitForPage();
  ASSERT_TRUE(page);

  // The load fails; so does a reload the player asks for on the page's bar before it goes.
  VeskTesting::failLoad(*page, false);
  page->webview()->reloadButton()->sendActions(VeskPlatform::UIControlEvent::touchUpInside);
  MainQueue::shared().drain();
  VeskTesting::failLoad(*page, false);
  EXPECT_EQ(ends.finishes, 1);
  EXPECT_FALSE(ends.captchaId.has_value());
  EXPECT_FALSE(ends.result.has_value());
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_FALSE(spinnerShown());
  EXPECT_EQ(toasts().back(), "加载失败,请重试");
  EXPECT_EQ(logs->containing("Man-machine verification view load failed").size(), 2U);
}

// A page that loads and then never answers (its script hangs, the browser froze, it went to
// another origin whose messages are refused) ends the check at the time-out, on the main queue's
// clock, as a failed load does: the page goes, the toast, finish once with nothing, no HUD.
TEST_F(CaptchaFlow, ALoadedPageThatNeverAnswersEndsTheCheckAtTheTimeOut) {
  emulator.setCaptchaRequired(true);
  ScriptedWebEngine::script("https://elsewhere.example/*", {});
  for (const bool wandersOff : {false, true}) {
    ends = {};
    createCaptcha("someone", "/v3/login");
    const auto page = waitForPage();
    ASSERT_TRUE(page);
    VeskTesting::settlePage(*page);
    EXPECT_TRUE(logged("Man-machine verification webview load success"));
    if (wandersOff) {
      VeskTesting::engineOf(*page)->followLink("https://elsewhere.example/away");
      MainQueue::shared().drain();
      VeskTesting::closePage(*page);  // refused: not the page's own origin
    }
    const auto toastsBefore = toasts().size();

    VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), CHCaptchaFlow::kPageTimeout - std::chrono::milliseconds(1));
    MainQueue::shared().drain();
    EXPECT_EQ(root->presentedViewController(), page) << wandersOff;
    EXPECT_EQ(ends.finishes + ends.cancels, 0) << wandersOff;
    EXPECT_EQ(toasts().size(), toastsBefore);

    VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::milliseconds(1));
    MainQueue::shared().drain();
    EXPECT_EQ(root->presentedViewController(), nullptr) << wandersOff;
    EXPECT_EQ(ends.finishes, 1);
    EXPECT_EQ(ends.cancels, 0);
    EXPECT_FALSE(ends.captchaId.has_value());
    EXPECT_FALSE(ends.result.has_value());
    EXPECT_FALSE(spinnerShown());
    ASSERT_EQ(toasts().size(), toastsBefore + 1);
    EXPECT_EQ(toasts().back(), "加载失败,请重试");

    // The check is over: nothing later reaches it again.
    VeskTesting::answerCaptcha(*page, "cap1", "late");
    VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), CHCaptchaFlow::kPageTimeout);
    MainQueue::shared().drain();
    EXPECT_EQ(ends.finishes, 1);
    EXPECT_EQ(toasts().size(), toastsBefore + 1);
  }
}

// A check that ends before the time-out leaves no time-out behind: no failure toast after a
// solved test, and none to end the next check early.
TEST_F(CaptchaFlow, AnAnswerDropsThePageTimeOut) {
  emulator.setCaptchaRequired(true);
  createCaptcha("someone", "/v3/login");
  auto page = waitForPage();
  ASSERT_TRUE(page);
  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), CHCaptchaFlow::kPageTimeout / 2);
  VeskTesting::answerCaptcha(*page, VeskTesting::captchaIdOf(*page), "solved");
  ASSERT_EQ(ends.finishes, 1);
  ASSERT_TRUE(ends.result.has_value());
  const auto toastsBefore = toasts().size();
  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), CHCaptchaFlow::kPageTimeout);
  MainQueue::shared().drain();
  EXPECT_EQ(toasts().size(), toastsBefore);
  EXPECT_EQ(ends.finishes, 1);

  ends = {};
  createCaptcha("someone", "/v3/login");
  page = waitForPage();
  ASSERT_TRUE(page);
  VeskTesting::settlePage(*page);
  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), CHCaptchaFlow::kPageTimeout - std::chrono::milliseconds(1));
  MainQueue::shared().drain();
  EXPECT_EQ(root->presentedViewController(), page);
  EXPECT_EQ(ends.finishes + ends.cancels, 0);
}

// A second check started while the first one's page is up cannot show its page: it ends at once
// with nothing and no toast. The first check is untouched by it and still ends exactly once, by
// its page's answer or at its page's time-out (the one failure toast); nothing reaches the second
// check again.
TEST_F(CaptchaFlow, ASecondCheckWhileThePageIsUpEndsAtOnceAndTheFirstStillEndsOnce) {
  emulator.setCaptchaRequired(true);
  for (const bool answered : {false, true}) {
    ends = {};
    Ends second;
    createCaptcha("someone", "/v3/login");
    const auto page = waitForPage();
    ASSERT_TRUE(page);
    VeskTesting::settlePage(*page);
    const std::string captchaId = VeskTesting::captchaIdOf(*page);
    const auto toastsBefore = toasts().size();

    createCaptcha("someone-else", "/v3/loginCaptcha", second);
    ASSERT_TRUE(runUntil([&] { return second.finishes + second.cancels > 0; })) << answered;
    MainQueue::shared().drain();
    EXPECT_EQ(second.finishes, 1) << answered;
    EXPECT_FALSE(second.captchaId.has_value());
    EXPECT_FALSE(spinnerShown());
    EXPECT_EQ(root->presentedViewController(), page);
    EXPECT_EQ(ends.finishes + ends.cancels, 0);
    EXPECT_EQ(toasts().size(), toastsBefore);

    if (answered) {
      VeskTesting::answerCaptcha(*page, captchaId, "solved");
      EXPECT_EQ(ends.finishes, 1);
      EXPECT_EQ(ends.captchaId, captchaId);
      EXPECT_EQ(ends.result, "solved");
    } else {
      VeskPlatform::MainQueueTesting::advance(
          MainQueue::shared(), CHCaptchaFlow::kPageTimeout - std::chrono::milliseconds(1));
      MainQueue::shared().drain();
      EXPECT_EQ(root->presentedViewController(), page);
      EXPECT_EQ(ends.finishes + ends.cancels, 0);
      EXPECT_EQ(toasts().size(), toastsBefore);

      VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::milliseconds(1));
      MainQueue::shared().drain();
      EXPECT_EQ(ends.finishes, 1);
      EXPECT_FALSE(ends.captchaId.has_value());
      ASSERT_EQ(toasts().size(), toastsBefore + 1);
      EXPECT_EQ(toasts().back(), "加载失败,请重试");
    }
    EXPECT_EQ(root->presentedViewController(), nullptr) << answered;

    // Both checks are over: a late answer, close or time-out reaches neither.
    VeskTesting::answerCaptcha(*page, captchaId, "late");
    VeskTesting::closePage(*page);
    VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), CHCaptchaFlow::kPageTimeout);
    MainQueue::shared().drain();
    EXPECT_EQ(ends.finishes, 1) << answered;
    EXPECT_EQ(ends.cancels, 0);
    EXPECT_EQ(second.finishes, 1);
    EXPECT_EQ(second.cancels, 0);
    EXPECT_EQ(toasts().size(), toastsBefore + (answered ? 0 : 1));
  }
}

// A captcha address whose server answers with an error status (a missing page) is a failed load.
TEST_F(CaptchaFlow, ACaptchaPageAnsweredWithAnErrorStatusFailsTheCheck) {
  emulator.setCaptchaRequired(true);
  VeskPlatform::ScriptedPage missing;
  missing.statusCode = 404;
  ScriptedWebEngine::script(emulator.passportUrl() + "/captcha*", missing);
  createCaptcha("someone", "/v3/login");
  ASSERT_TRUE(waitForEnd());
  MainQueue::shared().drain();

  EXPECT_EQ(ends.finishes, 1);
  EXPECT_FALSE(ends.captchaId.has_value());
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_FALSE(spinnerShown());
  EXPECT_EQ(toasts().back(), "加载失败,请重试");
  EXPECT_FALSE(logged("Man-machine verification webview load success"));
}

TEST_F(CaptchaFlow, WithoutAPageAddressThePageFailsByItself) {
  // An accepted Passport configuration that names no captcha page.
  Result<std::optional<json>> reply;
  reply.value = std::optional<json>(json{{"code", 1}});
  GlobalPassportConfig::update(reply, [](bool) {});
  ASSERT_EQ(GlobalPassportConfig::captchaH5Url(), "");
  emulator.setCaptchaRequired(true);
  createCaptcha("someone", "/v3/login");
  ASSERT_TRUE(waitForEnd());

  EXPECT_EQ(ends.finishes, 1);
  EXPECT_FALSE(ends.captchaId.has_value());
  EXPECT_EQ(root->presentedViewController(), nullptr);
  MainQueue::shared().drain();
  EXPECT_FALSE(spinnerShown());
  EXPECT_EQ(toasts().back(), "加载失败,请重试");
}

TEST_F(CaptchaFlow, WhenTheGameAlreadyPresentsAScreenTheCheckEndsWithNothingAndNoHud) {
  emulator.setCaptchaRequired(true);
  auto gameScreen = std::make_shared<UIViewController>();
  root->present(gameScreen, false);
  createCaptcha("someone", "/v3/login");
  ASSERT_TRUE(waitForEnd());
  MainQueue::shared().drain();

  EXPECT_EQ(ends.finishes, 1);
  EXPECT_FALSE(ends.captchaId.has_value());
  EXPECT_EQ(root->presentedViewController(), gameScreen);
  EXPECT_FALSE(spinnerShown());
}

TEST_F(CaptchaFlow, AFailedCaptchaCallHidesTheHudAndFinishesWithNothing) {
  VeskEmulator::Fault broken;
  broken.status = 500;
  emulator.injectFault("/passport/v3/createCaptcha", broken);
  createCaptcha("someone", "/v3/loginCaptcha");
  ASSERT_TRUE(waitForEnd());
  MainQueue::shared().drain();

  EXPECT_EQ(ends.finishes, 1);
  EXPECT_FALSE(ends.captchaId.has_value());
  EXPECT_FALSE(ends.result.has_value());
  EXPECT_FALSE(spinnerShown());
  EXPECT_EQ(toasts().back(), "网络错误");
  EXPECT_TRUE(logged("Create otp failed"));
}

TEST(CaptchaPageAddress, TheQueryIsExactlyTheFourCaptchaItems) {
  struct Case {
    std::string base;
    std::optional<std::string> config;
    std::string expected;
  };
  const std::string items = "captcha_id=c%2D1&captcha_provider=p&captcha_config";
  const std::vector<Case> cases = {
      {"https://h.example/captcha", std::string(R"({"a":"b&c"})"),
       "https://h.example/captcha?" + items + "=%7B%22a%22%3A%22b%26c%22%7D&lang=zh"},
      {"https://h.example/captcha?old=1&captcha_id=x#top", std::nullopt,
       "https://h.example/captcha?" + items + "&lang=zh#top"},
      {"", std::nullopt, ""},
      {"https://h.example/a b", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CHCaptchaFlow::captchaPageURL(c.base, "c-1", "p", c.config, "zh"), c.expected)
        << c.base;
  }
}

}  // namespace
