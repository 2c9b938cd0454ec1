// The quick-login tab of the login page against the server emulator: a new or known number logs
// in by SMS code with and without the captcha page, the input checks in their order, the consent
// asked before a login, the server's refusals and failed exchanges, and the code button's
// one-minute count-down on the manual clock.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/Controller/AgreementAlertController.h"
#include "China/Controller/LoginNaviController.h"
#include "China/Controller/PhoneLoginController.h"
#include "platform/foundation/ManualClock.h"
#include "screens/PhonePagesSupport.h"

using namespace VeskAPI;
using nlohmann::json;
using VeskPlatform::MainQueue;
using VeskTesting::passportRequests;

namespace {

constexpr const char* kConsentToast = "请认真阅读【用户使用协议和隐私政策】后勾选";

class PhoneLoginScreen : public VeskTesting::PhonePagesTest {
 protected:
  void SetUp() override {
    PhonePagesTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(begin());
    recordLoginEvents();
  }
  // Opens the login page on its phone tab; the round starts after it opened.
  std::shared_ptr<LoginNaviController> openPhoneTab() {
    auto page = openLoginPage();
    markRound();
    return page;
  }
  static LoginView& tabView(LoginNaviController& page) { return *page.phoneLoginVC()->loginView(); }
  std::shared_ptr<VeskPlatform::UIButton> codeButton(LoginNaviController& page) {
    return tabView(page).codeField()->codeBtn();
  }
  // Waits until the game has heard how the login ended (the banner verifies the session once its
  // time is up).
  void awaitLoginOutcome() {
    advance(3);
    ASSERT_TRUE(runUntil([&] { return !delegate->calls().empty(); }));
    MainQueue::shared().drain();
  }
};

TEST_F(PhoneLoginScreen, ANumberLogsInBySmsCodeAndTheNextPageFollowsTheAccount) {
  const struct {
    const char* phone;
    bool known;
    bool requireIdCard;
    const char* next;
    Strings events;
    Strings steps;  // after the first three of every case
  } cases[] = {
      // A new number is registered on the way: the banner reports a registration. The banner
      // opens (1179) before the success is tracked and reports the login once its session check
      // has passed (1012).
      {"13900139101",
       false,
       false,
       "AutoLoginController",
       {"LoginStartEvent Phone 13900139101", "RegistSuccessfulEvent Phone 13900139101"},
       {"1179 tq_switch_page_open", "1112 tq_login_do_login_success", "1012 login_success"}},
      {"13900139102",
       true,
       true,
       "RealNameController",
       {"LoginStartEvent Phone 13900139102"},
       {"1151 tq_authentication_page_open", "1112 tq_login_do_login_success"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phone);
    freshRound();
    if (c.known) {
      VeskEmulator::PassportAccount account;
      account.passportId = account.phone = c.phone;
      account.requireIdCard = c.requireIdCard;
      emulator.addAccount(account);
    }
    user()->setIsOneClickLogin(true);
    const auto page = openPhoneTab();
    ASSERT_NO_FATAL_FAILURE(type("phoneField", c.phone));
    ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("codeBtn"));
    EXPECT_EQ(toasts(), Strings{kCodeSent});
    EXPECT_EQ(codeButton(*page)->currentTitle(), "59秒");
    const auto captcha = passportRequests(emulator, "createCaptcha").back();
    EXPECT_EQ(captcha["account"], c.phone);
    EXPECT_EQ(captcha["action"], "/v3/loginCaptcha");
    const auto codeRequest = passportRequests(emulator, "loginCaptcha").back();
    EXPECT_EQ(codeRequest["passportId"], c.phone);
    EXPECT_FALSE(codeRequest.value("captchaId", "").empty());
    EXPECT_FALSE(codeRequest.contains("captchaResult"));
    EXPECT_TRUE(logged("获取验证码成功(手机号登录)"));

    const auto code = emulator.lastSmsCode(c.phone);
    ASSERT_TRUE(code);
    ASSERT_NO_FATAL_FAILURE(type("codeField", *code));
    ASSERT_NO_FATAL_FAILURE(tap("agreeBtn"));
    ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("loginBtn"));
    EXPECT_EQ(pages(*root), (Strings{"LoginNaviController", c.next}));
    const auto login = passportRequests(emulator, "loginBySms").back();
    EXPECT_EQ(login["passportId"], c.phone);
    EXPECT_EQ(login["captcha"], *code);
    EXPECT_EQ(user()->passportID(), c.phone);
    EXPECT_TRUE(user()->isLogin());
    EXPECT_FALSE(user()->isOneClickLogin());
    EXPECT_TRUE(emulator.account(c.phone));
    const json success = lastStep("tq_login_do_login_success");
    EXPECT_EQ(success.value("sdk_login_fail_code", json()), 1);

    if (std::string(c.next) == "AutoLoginController") {
      ASSERT_NO_FATAL_FAILURE(awaitLoginOutcome());
    }
    EXPECT_EQ(events, c.events);
    Strings expected = {"1161 tq_login_get_sms_code_start", "1162 tq_login_get_sms_code_success",
                        "1118 tq_login_do_login_sms"};
    expected.insert(expected.end(), c.steps.begin(), c.steps.end());
    EXPECT_EQ(stepsOfRound(), expected);
    if (std::string(c.next) == "AutoLoginController") {
      EXPECT_EQ(delegate->calls(), Strings{"loginSuccess"});
    } else {
      EXPECT_TRUE(delegate->calls().empty());
    }
  }
}

TEST_F(PhoneLoginScreen, WithACaptchaTestTheCodeIsAskedForOnlyOnceTheTestIsSolved) {
  emulator.setCaptchaRequired(true);
  const std::string phone = "13900139103";
  const auto page = openPhoneTab();
  ASSERT_NO_FATAL_FAILURE(type("phoneField", phone));

  // Closed unsolved: nothing is sent, the button stays idle, no indicator is left.
  ASSERT_NO_FATAL_FAILURE(tap("codeBtn"));
  ASSERT_TRUE(answerCaptcha(std::nullopt));
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_FALSE(spinnerShown());
  EXPECT_TRUE(passportRequests(emulator, "loginCaptcha").empty());
  EXPECT_EQ(codeButton(*page)->currentTitle(), "获取验证码");
  EXPECT_EQ(stepsOfRound(), Strings{"1161 tq_login_get_sms_code_start"});

  // Solved: the code request carries the test's id and answer, under the loading indicator.
  markRound();
  const auto before = VeskTesting::hudDismissals();
  ASSERT_NO_FATAL_FAILURE(tap("codeBtn"));
  ASSERT_TRUE(answerCaptcha("K7-solved"));
  // The page's load already put the indicator away; the code request's reply comes with a toast.
  ASSERT_TRUE(runUntil([&] { return !toasts().empty(); }));
  EXPECT_GT(VeskTesting::hudDismissals(), before);
  MainQueue::shared().drain();
  const auto requests = passportRequests(emulator, "loginCaptcha");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["captchaResult"], "K7-solved");
  EXPECT_EQ(requests[0]["passportId"], phone);
  EXPECT_EQ(toasts(), Strings{kCodeSent});
  EXPECT_EQ(codeButton(*page)->currentTitle(), "59秒");

  // The SMS login itself is not guarded.
  ASSERT_NO_FATAL_FAILURE(type("codeField", emulator.lastSmsCode(phone).value_or("?")));
  page->selectAgreement();
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("loginBtn"));
  EXPECT_TRUE(autoLoginShown());
  EXPECT_EQ(events, Strings{"LoginStartEvent Phone 13900139103"});
}

TEST_F(PhoneLoginScreen, InputThatFailsItsCheckIsToastedTrackedAndNeverSent) {
  const Strings codeSteps = {"1161 tq_login_get_sms_code_start",
                             "1165 tq_login_get_sms_code_error"};
  const Strings loginSteps = {"1118 tq_login_do_login_sms", "1115 tq_login_do_login_error"};
  const struct {
    const char* button;
    const char* phone;
    const char* code;
    const char* toast;
    const char* failCode;
    const char* failMessage;
  } cases[] = {
      {"codeBtn", "", "", "手机号不能为空", "login_4", "获取验证码没填写手机号"},
      {"codeBtn", "23800138000", "", "您输入的手机号码有误", "login_5", "获取验证码手机格式错误"},
      {"loginBtn", "", "123456", "手机号不能为空", "login_4", "获取验证码没填写手机号"},
      {"loginBtn", "1380013800a", "", "您输入的手机号码有误", "login_5",
       "获取验证码手机格式错误"},  // the number's error comes before the empty code's
      // Checked before the consent: the box is unticked here.
      {"loginBtn", "13800138000", "", "验证码不能为空", "login_21", "验证码格式不正确"},
  };
  const auto page = openPhoneTab();
  const auto sentBefore = emulator.requests("/passport/").size();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " " + c.phone + " / " + c.code);
    markRound();
    tabView(*page).phoneField()->textField()->setText(c.phone);
    tabView(*page).codeField()->textField()->setText(c.code);
    ASSERT_NO_FATAL_FAILURE(tap(c.button));
    settle();
    expectStoppedByCheck(std::string(c.button) == "codeBtn" ? codeSteps : loginSteps, c.toast,
                         c.failCode, c.failMessage);
    EXPECT_EQ(root->presentedViewController(), nullptr);
  }
  EXPECT_EQ(emulator.requests("/passport/").size(), sentBefore);
  EXPECT_EQ(codeButton(*page)->currentTitle(), "获取验证码");
}

TEST_F(PhoneLoginScreen, WithoutConsentTheLoginWaitsForThePromptOrTheTick) {
  const std::string phone = "13900139104";
  // The prompt switched off: a toast, the prompt's opening step, nothing sent; the same for the
  // Apple button.
  config().enableAgreementAlert = false;
  const auto page = openPhoneTab();
  ASSERT_NO_FATAL_FAILURE(type("phoneField", phone));
  ASSERT_NO_FATAL_FAILURE(type("codeField", "123456"));
  ASSERT_NO_FATAL_FAILURE(tap("loginBtn"));
  ASSERT_NO_FATAL_FAILURE(tap("appleLoginBtn"));
  EXPECT_EQ(toasts(), (Strings{kConsentToast, kConsentToast}));
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1118 tq_login_do_login_sms", "1061 tq_privacy_police_tip_open",
                     "1061 tq_privacy_police_tip_open"}));
  EXPECT_TRUE(passportRequests(emulator, "loginBySms").empty());

  // The prompt switched on: agreeing ticks the box and sends the login at once.
  config().enableAgreementAlert = true;
  ASSERT_NO_FATAL_FAILURE(tap("phoneField"));
  ASSERT_NO_FATAL_FAILURE(tap("codeBtn"));
  ASSERT_TRUE(runUntil([&] { return emulator.lastSmsCode(phone).has_value(); }));
  settle();
  tabView(*page).codeField()->textField()->setText(*emulator.lastSmsCode(phone));
  markRound();
  ASSERT_NO_FATAL_FAILURE(tap("loginBtn"));
  const auto prompt = std::dynamic_pointer_cast<AgreementAlertController>(
      page->phoneLoginVC()->presentedViewController());
  ASSERT_NE(prompt, nullptr);
  EXPECT_TRUE(showsText("我已同意并确认登录"));
  ASSERT_NO_FATAL_FAILURE(tap("我已同意并确认登录"));
  EXPECT_TRUE(page->isAgreementSelected());
  ASSERT_TRUE(runUntil([&] { return autoLoginShown(); }));
  EXPECT_EQ(passportRequests(emulator, "loginBySms").size(), 1u);
  const auto round = stepsOfRound();
  ASSERT_GE(round.size(), 4u);
  EXPECT_EQ(Strings(round.begin(), round.begin() + 4),
            (Strings{"1118 tq_login_do_login_sms", "1061 tq_privacy_police_tip_open",
                     "1062 tq_privacy_police_tip_agree", "1118 tq_login_do_login_sms"}));
}

TEST_F(PhoneLoginScreen, RefusalsAndFailedExchangesLeaveTheTabAsItWas) {
  const std::string phone = "13900139105";
  const auto page = openPhoneTab();
  ASSERT_NO_FATAL_FAILURE(type("phoneField", phone));

  // The code refused: the server's message, its code tracked and logged, the button idle.
  VeskEmulator::Fault refused;
  refused.serverCode = "1024";
  refused.replyMembers = {{"msg", "请求过于频繁"}};
  emulator.injectFault("/passport/v3/loginCaptcha", refused);
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("codeBtn"));
  EXPECT_EQ(toasts(), Strings{"请求过于频繁"});
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1161 tq_login_get_sms_code_start", "1163 tq_login_get_sms_code_fail"}));
  const json fail = lastStep("tq_login_get_sms_code_fail");
  EXPECT_EQ(fail.value("sdk_login_fail_code", json()), 1024);
  EXPECT_EQ(fail.value("sdk_login_fail_msg", json()), "请求过于频繁");
  EXPECT_NE(logLine("获取验证码失败(手机号登录) step1").find("code=1024"), std::string::npos);
  EXPECT_EQ(codeButton(*page)->currentTitle(), "获取验证码");

  // The code request's exchange failed: the call's own toast, a log line, no step.
  markRound();
  VeskEmulator::Fault broken;
  broken.status = 500;
  emulator.injectFault("/passport/v3/loginCaptcha", broken);
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("codeBtn"));
  EXPECT_EQ(toasts(), Strings{"网络错误"});
  EXPECT_EQ(stepsOfRound(), Strings{"1161 tq_login_get_sms_code_start"});
  EXPECT_TRUE(logged("获取验证码失败(手机号登录) step2"));
  EXPECT_EQ(codeButton(*page)->currentTitle(), "获取验证码");

  // A wrong code: the service's common refusal (toast, game, step); the page stays.
  markRound();
  page->selectAgreement();
  ASSERT_NO_FATAL_FAILURE(type("codeField", "000000"));
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("loginBtn"));
  EXPECT_EQ(toasts(), Strings{"wrong verification code"});
  ASSERT_EQ(delegate->calls().size(), 1u);
  EXPECT_EQ(delegate->calls()[0].rfind("loginFailure ", 0), 0u);
  EXPECT_EQ(stepsOfRound(), (Strings{"1118 tq_login_do_login_sms", "1013 login_fail",
                                     "1113 tq_login_do_login_fail"}));
  EXPECT_TRUE(logged("手机验证码登录失败 step1"));

  // The login's exchange failed: only the call's toast; nothing reaches the game.
  markRound();
  emulator.injectFault("/passport/v3/loginBySms", broken);
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("loginBtn"));
  EXPECT_EQ(toasts(), Strings{"网络错误"});
  EXPECT_TRUE(delegate->calls().empty());
  EXPECT_EQ(stepsOfRound(), Strings{"1118 tq_login_do_login_sms"});
  EXPECT_EQ(pages(*root), Strings{"LoginNaviController"});
  EXPECT_EQ(tabView(*page).phoneField()->textField()->text(), phone);
  EXPECT_TRUE(events.empty());
}

TEST_F(PhoneLoginScreen, TheCodeButtonCountsDownAMinuteOnTheManualClock) {
  const std::string phone = "13900139106";
  const auto page = openPhoneTab();
  ASSERT_NO_FATAL_FAILURE(type("phoneField", phone));
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("codeBtn"));
  const auto button = codeButton(*page);
  EXPECT_EQ(button->currentTitle(), "59秒");
  EXPECT_FALSE(button->isEnabled());
  advance(30);
  EXPECT_EQ(button->currentTitle(), "29秒");
  // A tap on the counting button asks for nothing.
  const auto sent = passportRequests(emulator, "loginCaptcha").size();
  EXPECT_FALSE(button->tap());
  EXPECT_EQ(passportRequests(emulator, "loginCaptcha").size(), sent);
  advance(28);
  EXPECT_EQ(button->currentTitle(), "1秒");
  advance(1);
  EXPECT_EQ(button->currentTitle(), "获取验证码");
  EXPECT_TRUE(button->isEnabled());
}

TEST_F(PhoneLoginScreen, AnOpenersNumberFillsThePhoneRowAndTheTabHasItsTexts) {
  auto page = std::make_shared<LoginNaviController>();
  page->phoneLoginVC()->passportId = "13900139107";
  VeskViewController::present(page);
  MainQueue::shared().drain();
  EXPECT_EQ(tabView(*page).phoneField()->textField()->text(), "13900139107");
  for (const std::string text :
       {"请输入验证码", "获取验证码", "登录",
        "使用未注册过的 VARLOSK通行证 的手机号进行验证码登录，将会视为注册新账号"}) {
    EXPECT_TRUE(showsText(text)) << text;
  }
  // The Apple button shows whatever the configuration says about Apple login.
  EXPECT_TRUE(tabView(*page).appleLoginBtn()->superview() != nullptr);
}

}  // namespace

namespace {

TEST_F(PhoneLoginScreen, TheRowsAndTheOrLineFollowTheOrientation) {
  for (const auto& [orientation, gap] :
       std::vector<std::pair<std::string, double>>{{"1", 10}, {"0", 30}}) {
    SCOPED_TRACE(orientation);
    config().sdk_orientation = orientation;
    freshRound();
    const auto page = openPhoneTab();
    page->view()->layoutIfNeeded();
    auto& tab = tabView(*page);
    const double width = tab.frame().width;
    EXPECT_EQ(tab.phoneField()->frame(), (VeskPlatform::CGRect{0, 0, width, 35}));
    EXPECT_EQ(tab.codeField()->frame(), (VeskPlatform::CGRect{0, 45, width, 35}));
    EXPECT_EQ(tab.desLabel()->frame(), (VeskPlatform::CGRect{0, 90, width, 10}));
    EXPECT_EQ(tab.loginBtn()->frame(), (VeskPlatform::CGRect{0, 100 + gap, width, 35}));
    EXPECT_EQ(tab.orLine()->frame(), (VeskPlatform::CGRect{0, 140 + gap, width, gap}));
    EXPECT_EQ(tab.appleLoginBtn()->frame(), (VeskPlatform::CGRect{0, 145 + 2 * gap, width, 35}));
    // Everything fits in the area the container gives the tab.
    EXPECT_LE(tab.appleLoginBtn()->frame().maxY(), tab.frame().height);
    EXPECT_TRUE(page->view()->layoutWarnings().empty());
  }
}

}  // namespace
