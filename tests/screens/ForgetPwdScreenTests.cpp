// The forgotten-password page against the server emulator: the reset code after the captcha check,
// the new password, who is signed out afterwards, the input checks in their order, the agreement
// box, the server's refusals, and the back and close buttons.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/Controller/ForgetPwdController.h"
#include "China/Controller/LoginNaviController.h"
#include "VeskAPI/OCTool.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "platform/uikit/UIKeyboard.h"
#include "screens/PhonePagesSupport.h"

using namespace VeskAPI;
using nlohmann::json;
using VeskPlatform::MainQueue;
using VeskPlatform::ProgressHUDTesting;
using VeskTesting::hudOperations;
using VeskTesting::passportRequests;

namespace {

// Meets the page's own rule of 8 to 32 letters and digits: it has 11 characters with both kinds.
// The input checks also use "newPass2027", which differs in the last digit alone, to fail the
// comparison of the two entries.
constexpr const char* kNewPassword = "newPass2026";

// SetUp() starts the SDK, so a test begins with openPage(). Toasts and steps are read per round,
// and markRound() starts a new one on the same page, while emulator requests keep adding up over
// the whole test.
class ForgetPwdScreen : public VeskTesting::PhonePagesTest {
 protected:
  void SetUp() override {
    PhonePagesTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(begin());
  }
  // Opens the login page and, from its account tab, the forgotten-password page.
  std::shared_ptr<ForgetPwdController> openPage() {
    openAccountTab();
    // The function returns a value, so a failure is recorded here without stopping. If the page
    // did not open, the result is null.
    EXPECT_NO_FATAL_FAILURE(tap("forgetPasswordBtn"));
    // Leaves out the steps of the way here, so that a test sees what happens on this page.
    markRound();
    return topPageAs<ForgetPwdController>();
  }
  // Sets all four fields at once, so nothing from an earlier case is left over. The page must be
  // on top, as it is looked up and used without a null check.
  void fillIn(const std::string& account, const std::string& code, const std::string& password,
              const std::string& repeat) {
    const auto card = topPageAs<ForgetPwdController>()->forgetPwdView();
    card->accountField()->textField()->setText(account);
    card->codeField()->textField()->setText(code);
    card->pwdField()->textField()->setText(password);
    card->pwdField2()->textField()->setText(repeat);
  }
};

// Walks the whole recovery for each case, then checks who is still signed in. The player is signed
// out if the recovered account is their own; another account's recovery leaves them alone.
TEST_F(ForgetPwdScreen, ANewPasswordIsSetWithTheCodeAndOnlyItsOwnPlayerIsSignedOut) {
  const struct {
    const char* name;
    std::string account;  // the account recovered
    std::string current;  // the signed-in player; empty: nobody is signed in
    bool oneClick;        // the player came by the carrier's one-click login
    // The expected state afterwards, not a change: it is also true for the last case, in which
    // nobody was signed in to begin with.
    bool signedOut;
  } cases[] = {
      {"own account after one-click", "13900139201", "13900139201", true, true},
      {"own e-mail account", "player@example.com", "player@example.com", false, true},
      {"another account", "13900139203", "13900139299", true, false},
      // Passport sent the one-click player to the password page (code 215), which only knows the
      // carrier's number; the player chose the login page and recovers that number's password.
      {"signed-out one-click player", "13900139204", "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshRound();
    // A one-click case that ends signed out leaves this flag on, so it would carry over into the
    // next case.
    accounts().setIsOneClickResetPassword(false);
    VeskEmulator::PassportAccount account;
    account.passportId = c.account;
    (c.account.find('@') == std::string::npos ? account.phone : account.email) = c.account;
    // The emulator compares digests, so the old password is stored in the encoded form that the
    // app sends.
    account.passwordDigest = OCTool::signEncode("oldPass2025").value_or("");
    emulator.addAccount(account);
    if (c.current.empty()) {
      user()->clear();
    } else {
      signIn(c.current);
    }
    // Set after the clear or the sign-in, so that neither can overwrite the one-click marks.
    user()->setIsOneClickLogin(c.oneClick);
    // The carrier's number is the signed-in player's; with nobody signed in it is the recovered
    // account's. In "another account" it is 13900139299 while 13900139203 is recovered, so the two
    // differ and the player stays signed in.
    user()->setOneClickLoginPhoneNum(c.oneClick ? (c.current.empty() ? c.account : c.current) : "");

    const auto page = openPage();
    ASSERT_NE(page, nullptr);
    ASSERT_NO_FATAL_FAILURE(type("accountField", c.account));
    // The spinner goes up over the captcha check and the code request; a fast emulator can answer
    // both before the tap's own turn of the main queue ends, so count the show instead of looking.
    const auto shows = hudOperations(ProgressHUDTesting::Operation::Kind::show);
    ASSERT_NO_FATAL_FAILURE(tap("codeBtn"));
    EXPECT_EQ(hudOperations(ProgressHUDTesting::Operation::Kind::show), shows + 1);
    ASSERT_TRUE(runUntil([&] { return !toasts().empty(); }));
    // The toast may come before the rest of the reply's work on the main queue; draining it lets
    // the spinner and the button title settle.
    MainQueue::shared().drain();
    EXPECT_EQ(toasts(), Strings{kCodeSent});
    EXPECT_FALSE(spinnerShown());
    // A code that was sent turns the button into a countdown; a refused request leaves its title
    // as it was.
    EXPECT_EQ(page->forgetPwdView()->codeField()->codeBtn()->currentTitle(), "59秒");
    // The captcha is created for the very action it protects, and its id must then appear in the
    // code request.
    EXPECT_EQ(passportRequests(emulator, "createCaptcha").back()["action"], "/v3/forgotPassword");
    const auto codeRequest = passportRequests(emulator, "forgotPassword").back();
    EXPECT_EQ(codeRequest["passportId"], c.account);
    EXPECT_FALSE(codeRequest.value("captchaId", "").empty());
    // The request has no token even when a player is signed in, as the account recovered may be a
    // different one.
    EXPECT_FALSE(codeRequest.contains("token"));

    // Stands in for reading the text message; the emulator keeps the last code it sent to the
    // account.
    const auto code = emulator.lastSmsCode(c.account);
    ASSERT_TRUE(code);
    ASSERT_NO_FATAL_FAILURE(type("codeField", *code));
    ASSERT_NO_FATAL_FAILURE(type("pwdField", kNewPassword));
    ASSERT_NO_FATAL_FAILURE(type("pwdField2", kNewPassword));
    ASSERT_NO_FATAL_FAILURE(tap("agreeBtn"));
    ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("submitBtn"));

    // The toast for the code is still in the list because both belong to the same round.
    EXPECT_EQ(toasts(), (Strings{kCodeSent, "重置密码成功"}));
    EXPECT_EQ(pages(*root), Strings{"LoginNaviController"});
    EXPECT_EQ(stepsOfRound(),
              (Strings{"1161 tq_login_get_sms_code_start", "1162 tq_login_get_sms_code_success",
                       "1196 tq_forget_pwd_reset_pwd"}));
    const auto change = passportRequests(emulator, "changePassword").back();
    EXPECT_EQ(change["passportId"], c.account);
    EXPECT_EQ(change["captcha"], *code);
    // The fallback "?" matches no digest, so a failed encoding makes the comparison fail instead
    // of letting two empty strings agree.
    EXPECT_EQ(change["newPassword"], OCTool::signEncode(kNewPassword).value_or("?"));
    // The account is sent a second time under "phone" or "email", chosen by whether it contains
    // '@'.
    EXPECT_EQ(change.value(c.account.find('@') == std::string::npos ? "phone" : "email", ""),
              c.account);
    // Looks at the emulator's account itself, so the change is seen to have taken effect and not
    // just to have been answered.
    EXPECT_EQ(emulator.account(c.account)->passwordDigest,
              OCTool::signEncode(kNewPassword).value_or("?"));

    EXPECT_EQ(user()->isLogin(), !c.signedOut);
    EXPECT_EQ(user()->passportID(), c.signedOut ? "" : c.current);
    // Needs both conditions: the e-mail player is signed out but did not come by one-click, and
    // the player in "another account" came by one-click but stays signed in.
    EXPECT_EQ(accounts().isOneClickResetPassword(), c.signedOut && c.oneClick);
    EXPECT_TRUE(delegate->calls().empty());
    // Neither the password nor its digest may turn up in the log.
    expectNotLogged({kNewPassword, OCTool::signEncode(kNewPassword).value_or("?")});
    if (c.signedOut && c.oneClick) {
      // The game's next login asks the one-click player for the new password of that number.
      freshRound();
      // One-click login has to be allowed, or the next login would not take the path that asks for
      // the password.
      config().forbidOneClickLogin = false;
      DaduDID::shared().accountLogin("{}", root);
      MainQueue::shared().drain();
      EXPECT_EQ(pages(*root), Strings{"OneClickPwdLoginController"});
      // The number is shown with its four middle digits masked: 13900139201 becomes 139****9201.
      EXPECT_TRUE(showsText(c.account.substr(0, 3) + "****" + c.account.substr(7))) << outline();
    }
  }
}

TEST_F(ForgetPwdScreen, WithACaptchaTestTheCodeIsAskedForOnlyOnceTheTestIsSolved) {
  emulator.setCaptchaRequired(true);
  addAccount("13900139204", "oldPass2025");
  const auto page = openPage();
  ASSERT_NO_FATAL_FAILURE(type("accountField", "13900139204"));

  ASSERT_NO_FATAL_FAILURE(tap("codeBtn"));
  // The captcha test is left without an answer, which must end the attempt: no spinner, no code
  // request and no countdown.
  ASSERT_TRUE(answerCaptcha(std::nullopt));
  EXPECT_FALSE(spinnerShown());
  EXPECT_TRUE(passportRequests(emulator, "forgotPassword").empty());
  EXPECT_EQ(page->forgetPwdView()->codeField()->codeBtn()->currentTitle(), "获取验证码");

  // The button works again after the abandoned test and starts a new one.
  ASSERT_NO_FATAL_FAILURE(tap("codeBtn"));
  ASSERT_TRUE(answerCaptcha("solved-1"));
  ASSERT_TRUE(runUntil([&] { return !toasts().empty(); }));
  // The answer is passed on unchanged to the code request.
  EXPECT_EQ(passportRequests(emulator, "forgotPassword").back()["captchaResult"], "solved-1");
  EXPECT_EQ(toasts(), Strings{kCodeSent});
  EXPECT_FALSE(spinnerShown());
}

// Each submit row passes the checks before the one it is meant to fail, so the rows also fix their
// order: account, code, password present, password format, repeat present, both equal. "player@"
// is judged as an e-mail address because of its '@', and "lettersonly" is long enough but has no
// digit.
TEST_F(ForgetPwdScreen, InputThatFailsItsCheckIsToastedTrackedAndNeverSent) {
  // A failed local check is tracked with an "error" step; a refusal by the server has a "fail"
  // step of its own, such as 1163 instead of 1165.
  const Strings codeSteps = {"1161 tq_login_get_sms_code_start",
                             "1165 tq_login_get_sms_code_error"};
  const Strings submitSteps = {"1196 tq_forget_pwd_reset_pwd",
                               "1195 tq_forget_pwd_reset_pwd_error"};
  const struct {
    const char* button;
    const char* account;
    const char* code;
    const char* password;
    const char* repeat;
    const char* toast;
    const char* failCode;
    const char* failMessage;
  } cases[] = {
      {"codeBtn", "", "", "", "", "账号不能为空", "login_12", "未输入账号"},
      {"codeBtn", "player@", "", "", "", "您输入的邮箱地址有误", "login_20", "邮箱格式不正确"},
      {"codeBtn", "2390013920", "", "", "", "您输入的手机号码有误", "login_5",
       "获取验证码手机格式错误"},
      {"submitBtn", "", "1", kNewPassword, kNewPassword, "账号不能为空", "login_12", "未输入账号"},
      {"submitBtn", "13900139205", "", kNewPassword, kNewPassword, "验证码不能为空", "login_21",
       "验证码格式不正确"},
      {"submitBtn", "13900139205", "1", "", "", "密码不能为空", "login_15", "密码为空"},
      {"submitBtn", "13900139205", "1", "lettersonly", "lettersonly",
       "请设置 8-32 位数字+英文的密码", "login_17", "密码不符合8-32格式"},
      {"submitBtn", "13900139205", "1", kNewPassword, "", "请再次输入密码", "login_15", "密码为空"},
      {"submitBtn", "13900139205", "1", kNewPassword, "newPass2027",
       "您两次设置的密码不一致，请重新设置", "login_16", "两次密码不一致"},
  };
  config().enable_email_register = false;  // e-mail accounts are checked as such all the same
  const auto page = openPage();
  // Ticked in advance, so that the agreement cannot be what stops a submit row.
  page->forgetPwdView()->agreementView()->agreeBtn()->setSelected(true);
  // Taken once the page is open, so that requests made on the way here do not count.
  const auto sentBefore = emulator.requests("/passport/").size();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " " + c.account + " / " + c.code + " / " + c.password);
    markRound();
    fillIn(c.account, c.code, c.password, c.repeat);
    ASSERT_NO_FATAL_FAILURE(tap(c.button));
    expectStoppedByCheck(std::string(c.button) == "codeBtn" ? codeSteps : submitSteps, c.toast,
                         c.failCode, c.failMessage);
    // What was typed stays.
    EXPECT_EQ(page->forgetPwdView()->accountField()->textField()->text(), c.account);
  }
  // With every check passed but the agreement box empty: a toast, nothing more.
  markRound();
  // The code "1" is enough to get this far, as the page checks just that one was entered.
  page->forgetPwdView()->agreementView()->agreeBtn()->setSelected(false);
  fillIn("13900139205", "1", kNewPassword, kNewPassword);
  ASSERT_NO_FATAL_FAILURE(tap("submitBtn"));
  EXPECT_EQ(toasts(), Strings{"请认真阅读【用户使用协议和隐私政策】后勾选"});
  // The tap itself is tracked, but a missing tick adds no 1195 step.
  EXPECT_EQ(stepsOfRound(), Strings{"1196 tq_forget_pwd_reset_pwd"});
  settle();
  // One comparison after the wait covers the cases above and the agreement check together.
  EXPECT_EQ(emulator.requests("/passport/").size(), sentBefore);
  EXPECT_FALSE(spinnerShown());
}

// The first refusal meets the code request and the second the password change, on the same page,
// which must stay usable in between.
TEST_F(ForgetPwdScreen, RefusalsAreShownAndTrackedAndThePageStays) {
  addAccount("13900139206", "oldPass2025");
  const auto page = openPage();
  // An account Passport does not know: its message, the code step's failure.
  ASSERT_NO_FATAL_FAILURE(type("accountField", "13900139207"));
  ASSERT_NO_FATAL_FAILURE(tap("codeBtn"));
  ASSERT_TRUE(runUntil([&] { return !toasts().empty(); }));
  MainQueue::shared().drain();
  EXPECT_EQ(toasts(), Strings{"account not found"});
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1161 tq_login_get_sms_code_start", "1163 tq_login_get_sms_code_fail"}));
  // No countdown starts after a refusal, so the player can ask again at once.
  EXPECT_EQ(page->forgetPwdView()->codeField()->codeBtn()->currentTitle(), "获取验证码");
  EXPECT_FALSE(spinnerShown());

  // A wrong code: the change is refused and tracked; nothing typed is lost.
  markRound();
  page->forgetPwdView()->agreementView()->agreeBtn()->setSelected(true);
  // No code was ever requested for this account, so whatever is entered is refused by the server;
  // the local checks pass.
  fillIn("13900139206", "000000", kNewPassword, kNewPassword);
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("submitBtn"));
  EXPECT_EQ(toasts(), Strings{"wrong verification code"});
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1196 tq_forget_pwd_reset_pwd", "1193 tq_forget_pwd_reset_pwd_fail"}));
  EXPECT_EQ(pages(*root), (Strings{"LoginNaviController", "ForgetPwdController"}));
  EXPECT_EQ(page->forgetPwdView()->codeField()->textField()->text(), "000000");
  // The old password must survive a refused change.
  EXPECT_EQ(emulator.account("13900139206")->passwordDigest,
            OCTool::signEncode("oldPass2025").value_or("?"));
}

// The two ways out differ in what the game learns: going back reports nothing, closing ends the
// login and reports one cancel.
TEST_F(ForgetPwdScreen, BackReturnsToTheLoginPageAndCloseCancelsTheLogin) {
  openPage();
  EXPECT_TRUE(showsText("忘记密码"));
  EXPECT_TRUE(showsText("请输入需要找回账号(手机号/邮箱)"));
  ASSERT_NO_FATAL_FAILURE(tap("返回账号登录"));
  EXPECT_EQ(pages(*root), Strings{"LoginNaviController"});
  EXPECT_TRUE(delegate->calls().empty());
  EXPECT_TRUE(stepsOfRound().empty());

  // The login page that comes back still shows its account tab, so the link can be tapped without
  // choosing the tab again.
  ASSERT_NO_FATAL_FAILURE(tap("forgetPasswordBtn"));
  markRound();
  ASSERT_NO_FATAL_FAILURE(tap("closeBtn"));
  // Closing takes down the whole navigation, the login page beneath included.
  EXPECT_EQ(navigation(), nullptr);
  EXPECT_EQ(delegate->calls(), Strings{"loginCancel"});
}

TEST_F(ForgetPwdScreen, TheCardRisesByHalfTheKeyboardWhileItIsUp) {
  const auto page = openPage();
  const auto card = page->forgetPwdView();
  using VeskPlatform::UIKeyboard;
  // Typing gives the field the focus, which brings up the keyboard.
  ASSERT_NO_FATAL_FAILURE(type("accountField", "139"));
  // A negative y moves the card up, here by half the keyboard's height.
  EXPECT_EQ(card->transform,
            VeskPlatform::CGAffineTransform::translation(0, -UIKeyboard::kHeight / 2));
  // A touch on the page outside the fields ends the editing; the keyboard goes and the card
  // returns to its place.
  page->touchesBegan();
  EXPECT_FALSE(UIKeyboard::isVisible());
  EXPECT_TRUE(card->transform.isIdentity());
}

}  // namespace
