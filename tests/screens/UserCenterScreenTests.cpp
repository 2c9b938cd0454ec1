// The user centre against the server emulator: the game opens it, the reset-password tab sets a
// new password with a code sent to the bound phone and signs the player out, the rebind-phone tab
// moves the bound phone through its safety step, and both tabs stay closed to a player who is not
// signed in.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/Controller/UserCenterController.h"
#include "VeskAPI/DaduDID.h"
#include "VeskAPI/OCTool.h"
#include "screens/PhonePagesSupport.h"

using namespace VeskAPI;
using nlohmann::json;
using VeskPlatform::MainQueue;
using VeskTesting::passportRequests;

namespace {

constexpr const char* kPhone = "13900139301";
constexpr const char* kNewPhone = "13900139399";
constexpr const char* kNewPassword = "newPass2026";

class UserCenterScreen : public VeskTesting::PhonePagesTest {
 protected:
  void SetUp() override {
    PhonePagesTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(begin());
    recordLoginEvents();
  }
  // The game opens the user centre; the round starts after it opened.
  std::shared_ptr<UserCenterController> openUserCentre() {
    DaduDID::shared().updateUserInfo(root);
    MainQueue::shared().drain();
    markRound();
    return topPageAs<UserCenterController>();
  }
  RebindPhoneView& rebind(UserCenterController& page) {
    return *page.rebindController->rebindView();
  }
  // A reply to the next request of one rebinding call with this code and message.
  void answerNext(const std::string& word, int code, const std::string& msg) {
    VeskEmulator::Fault fault;
    fault.serverCode = std::to_string(code);
    fault.replyMembers = {{"msg", msg}};
    emulator.injectFault("/passport/v3/" + word, fault);
  }
};

TEST_F(UserCenterScreen, ThePasswordIsResetWithACodeAndThePlayerIsSignedOut) {
  signIn(kPhone, "oldPass2025");
  user()->setIsOneClickLogin(true);
  const auto page = openUserCentre();
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->resetController->view()->hidden);
  EXPECT_TRUE(page->rebindController->view()->hidden);

  // The password is checked before any code is sent.
  ASSERT_NO_FATAL_FAILURE(type("pwdView", "lettersonly"));
  ASSERT_NO_FATAL_FAILURE(tap("captchaView.codeBtn"));
  EXPECT_EQ(toasts(), Strings{"请设置 8-32 位数字+英文的密码"});
  EXPECT_TRUE(passportRequests(emulator, "forgotPassword").empty());

  markRound();
  page->resetController->resetPwdView()->pwdView()->textField()->setText(kNewPassword);
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("captchaView.codeBtn"));
  EXPECT_EQ(toasts(), Strings{kCodeSent});
  EXPECT_EQ(page->resetController->resetPwdView()->captchaView()->codeBtn()->currentTitle(),
            "59秒");
  // The token stands in for the captcha check: no captcha page, no captcha id.
  EXPECT_TRUE(passportRequests(emulator, "createCaptcha").empty());
  const auto codeRequest = passportRequests(emulator, "forgotPassword").back();
  EXPECT_EQ(codeRequest["passportId"], kPhone);
  EXPECT_TRUE(codeRequest.value("captchaId", "").empty());
  EXPECT_EQ(codeRequest["token"], user()->token());

  ASSERT_NO_FATAL_FAILURE(type("captchaView", emulator.lastSmsCode(kPhone).value_or("?")));
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("submitBtn"));
  EXPECT_EQ(toasts(), (Strings{kCodeSent, "重置密码成功", "设置密码成功,请重新登录"}));
  EXPECT_EQ(navigation(), nullptr);
  EXPECT_TRUE(root->childViewControllers().empty());
  EXPECT_FALSE(user()->isLogin());
  EXPECT_EQ(user()->passportID(), "");
  EXPECT_TRUE(accounts().isOneClickResetPassword());
  EXPECT_EQ(delegate->calls(), Strings{"logoutSuccess"});
  EXPECT_TRUE(events.empty());  // no logout event
  EXPECT_EQ(stepsOfRound(), Strings{"1162 tq_login_get_sms_code_success"});
  const auto change = passportRequests(emulator, "changePassword").back();
  EXPECT_EQ(change["passportId"], kPhone);
  EXPECT_EQ(change["phone"], kPhone);
  EXPECT_EQ(change["newPassword"], OCTool::signEncode(kNewPassword).value_or("?"));
  EXPECT_EQ(emulator.account(kPhone)->passwordDigest, OCTool::signEncode(kNewPassword));
  expectNotLogged({kNewPassword});
}

TEST_F(UserCenterScreen, EveryButtonOfBothTabsAsksForALoginFirst) {
  const auto page = openUserCentre();
  ASSERT_NE(page, nullptr);
  ASSERT_NO_FATAL_FAILURE(type("pwdView", kNewPassword));
  ASSERT_NO_FATAL_FAILURE(type("captchaView", "123456"));
  ASSERT_NO_FATAL_FAILURE(tap("captchaView.codeBtn"));
  ASSERT_NO_FATAL_FAILURE(tap("submitBtn"));
  ASSERT_NO_FATAL_FAILURE(tap("绑定手机"));
  ASSERT_NO_FATAL_FAILURE(tap("safeCaptchaView.codeBtn"));
  ASSERT_NO_FATAL_FAILURE(tap("submitBtn"));
  // The new-phone step's code button too.
  page->rebindController->isVerified = true;
  rebind(*page).updateStep(true);
  ASSERT_NO_FATAL_FAILURE(type("phoneView", kNewPhone));
  ASSERT_NO_FATAL_FAILURE(tap("phoneCaptchaView.codeBtn"));
  settle();
  EXPECT_EQ(toasts(), Strings(5, "请先登录"));
  for (const char* word : {"forgotPassword", "changePassword", "sendSafeCaptcha",
                           "verifySafeCaptcha", "sendSafeBindPhoneCaptcha"}) {
    EXPECT_TRUE(passportRequests(emulator, word).empty()) << word;
  }
  EXPECT_TRUE(stepsOfRound().empty());
}

TEST_F(UserCenterScreen, TheResetTabChecksItsInputAndKeepsItAcrossTabSwitches) {
  signIn(kPhone, "oldPass2025");
  const auto page = openUserCentre();
  const struct {
    const char* password;
    const char* code;
    const char* toast;
  } cases[] = {
      {kNewPassword, "", "验证码不能为空"},  // the code comes before the password
      {"", "123456", "密码不能为空"},
      {"short1", "123456", "请设置 8-32 位数字+英文的密码"},
  };
  const auto& tab = *page->resetController->resetPwdView();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toast);
    markRound();
    tab.pwdView()->textField()->setText(c.password);
    tab.captchaView()->textField()->setText(c.code);
    ASSERT_NO_FATAL_FAILURE(tap("submitBtn"));
    EXPECT_EQ(toasts(), Strings{c.toast});
  }
  EXPECT_TRUE(passportRequests(emulator, "changePassword").empty());

  // Switching to the other tab and back keeps what was typed.
  ASSERT_NO_FATAL_FAILURE(tap("绑定手机"));
  EXPECT_TRUE(page->resetController->view()->hidden);
  EXPECT_FALSE(page->rebindController->view()->hidden);
  ASSERT_NO_FATAL_FAILURE(tap("设置密码"));
  EXPECT_FALSE(page->resetController->view()->hidden);
  EXPECT_EQ(tab.pwdView()->textField()->text(), "short1");
  EXPECT_EQ(tab.captchaView()->textField()->text(), "123456");

  // The eye: the first tap only changes its look, the second shows the password.
  EXPECT_TRUE(tab.pwdView()->textField()->secureTextEntry);
  ASSERT_NO_FATAL_FAILURE(tap("pwdView.rightBtn"));
  EXPECT_TRUE(tab.pwdView()->textField()->secureTextEntry);
  ASSERT_NO_FATAL_FAILURE(tap("pwdView.rightBtn"));
  EXPECT_FALSE(tab.pwdView()->textField()->secureTextEntry);

  // The close button leaves without a word to the game.
  ASSERT_NO_FATAL_FAILURE(tap("closeBtn"));
  EXPECT_EQ(navigation(), nullptr);
  EXPECT_TRUE(delegate->calls().empty());
  EXPECT_TRUE(user()->isLogin());
}

TEST_F(UserCenterScreen, ThePhoneIsRebindAfterTheSafetyStepAndTheGameHearsNothing) {
  signIn(kPhone);
  const auto page = openUserCentre();
  ASSERT_NO_FATAL_FAILURE(tap("绑定手机"));
  auto& tab = rebind(*page);
  EXPECT_EQ(tab.submitBtn()->currentTitle(), "下一步");
  EXPECT_TRUE(tab.phoneView()->hidden);

  // The safety code goes to the phone bound now; an empty message shows no toast.
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("safeCaptchaView.codeBtn"));
  EXPECT_TRUE(toasts().empty());
  EXPECT_EQ(tab.safeCaptchaView()->codeBtn()->currentTitle(), "59秒");
  const auto safe = passportRequests(emulator, "sendSafeCaptcha").back();
  EXPECT_EQ(safe["passportId"], kPhone);
  EXPECT_EQ(safe["token"], user()->token());
  EXPECT_NE(logLine("发送安全验证码").find("code=1"), std::string::npos)
      << logLine("发送安全验证码");

  ASSERT_NO_FATAL_FAILURE(type("safeCaptchaView", emulator.lastSmsCode(kPhone).value_or("?")));
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("下一步"));
  EXPECT_TRUE(page->rebindController->isVerified);
  EXPECT_TRUE(tab.safeCaptchaView()->hidden);
  EXPECT_FALSE(tab.phoneView()->hidden);
  EXPECT_EQ(tab.submitBtn()->currentTitle(), "确认绑定");
  EXPECT_EQ(passportRequests(emulator, "verifySafeCaptcha").back()["safeCaptcha"],
            emulator.lastSmsCode(kPhone).value_or("?"));

  ASSERT_NO_FATAL_FAILURE(type("phoneView", kNewPhone));
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("phoneCaptchaView.codeBtn"));
  EXPECT_EQ(tab.phoneCaptchaView()->codeBtn()->currentTitle(), "59秒");
  const auto newCode = passportRequests(emulator, "sendSafeBindPhoneCaptcha").back();
  EXPECT_EQ(newCode["phone"], kNewPhone);
  EXPECT_EQ(newCode["passportId"], kPhone);
  ASSERT_NO_FATAL_FAILURE(type("phoneCaptchaView", emulator.lastSmsCode(kNewPhone).value_or("?")));
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("确认绑定"));

  EXPECT_EQ(navigation(), nullptr);
  EXPECT_EQ(emulator.account(kPhone)->phone, kNewPhone);
  EXPECT_TRUE(delegate->calls().empty());
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(stepsOfRound().empty());
  EXPECT_TRUE(user()->isLogin());
  EXPECT_EQ(user()->passportID(), kPhone);
  EXPECT_TRUE(logged("绑定新手机"));
}

TEST_F(UserCenterScreen, TheServersCodesChooseTheStepAndAreLoggedAsTheyCame) {
  signIn(kPhone);
  const auto page = openUserCentre();
  ASSERT_NO_FATAL_FAILURE(tap("绑定手机"));
  auto& tab = rebind(*page);

  // A refusal: its message, its own code in the log, the step unchanged.
  answerNext("sendSafeCaptcha", 500, "服务繁忙");
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("safeCaptchaView.codeBtn"));
  EXPECT_EQ(toasts(), Strings{"服务繁忙"});
  EXPECT_NE(logLine("发送安全验证码").find("code=500"), std::string::npos)
      << logLine("发送安全验证码");
  EXPECT_FALSE(page->rebindController->isVerified);
  EXPECT_EQ(tab.safeCaptchaView()->codeBtn()->currentTitle(), "安全验证");

  // 712: no safety code is needed, straight to the new phone.
  markRound();
  answerNext("sendSafeCaptcha", 712, "无需安全验证");
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("safeCaptchaView.codeBtn"));
  EXPECT_EQ(toasts(), Strings{"无需安全验证"});
  EXPECT_TRUE(page->rebindController->isVerified);
  EXPECT_EQ(tab.submitBtn()->currentTitle(), "确认绑定");
  EXPECT_NE(logLine("发送安全验证码").find("code=712"), std::string::npos);

  // The new-phone checks.
  for (const auto& [phone, code, toast] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"", "1", "手机号不能为空"},
           {"2390013939", "1", "您输入的手机号码有误"},
           {kNewPhone, "", "验证码不能为空"}}) {
    markRound();
    tab.phoneView()->textField()->setText(phone);
    tab.phoneCaptchaView()->textField()->setText(code);
    ASSERT_NO_FATAL_FAILURE(tap("确认绑定"));
    EXPECT_EQ(toasts(), Strings{toast});
  }
  EXPECT_TRUE(passportRequests(emulator, "safeBindPhone").empty());

  // 603: the safety check has run out; back to the safety step, the new number kept.
  markRound();
  tab.phoneView()->textField()->setText(kNewPhone);
  answerNext("sendSafeBindPhoneCaptcha", 603, "请重新安全验证");
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("phoneCaptchaView.codeBtn"));
  EXPECT_EQ(toasts(), Strings{"请重新安全验证"});
  EXPECT_FALSE(page->rebindController->isVerified);
  EXPECT_FALSE(tab.safeCaptchaView()->hidden);
  EXPECT_TRUE(tab.phoneView()->hidden);
  EXPECT_EQ(tab.submitBtn()->currentTitle(), "下一步");
  EXPECT_EQ(tab.phoneView()->textField()->text(), kNewPhone);
  EXPECT_NE(logLine("发送绑定手机验证码").find("code=603"), std::string::npos);

  // An empty safety code, then a wrong one (refused, the step stays).
  markRound();
  ASSERT_NO_FATAL_FAILURE(tap("下一步"));
  EXPECT_EQ(toasts(), Strings{"验证码不能为空"});
  ASSERT_NO_FATAL_FAILURE(type("safeCaptchaView", "000000"));
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("下一步"));
  EXPECT_EQ(toasts(), (Strings{"验证码不能为空", "wrong verification code"}));
  EXPECT_FALSE(page->rebindController->isVerified);

  // A failed exchange: the call's toast and the step's failure line.
  markRound();
  VeskEmulator::Fault broken;
  broken.status = 500;
  emulator.injectFault("/passport/v3/verifySafeCaptcha", broken);
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("下一步"));
  EXPECT_EQ(toasts(), Strings{"网络错误"});
  EXPECT_TRUE(logged("验证安全验证码失败"));
  EXPECT_FALSE(page->rebindController->isVerified);
  EXPECT_EQ(pages(*root), Strings{"UserCenterController"});
  EXPECT_TRUE(delegate->calls().empty());
}

}  // namespace

namespace {

TEST_F(UserCenterScreen, TheSwitchTabsAndRowsSitWhereTheOrientationPutsThem) {
  const struct {
    std::string orientation;
    double segmentTop, tabTop;
  } cases[] = {{"1", 0, 40}, {"0", 20, 70}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    config().sdk_orientation = c.orientation;
    freshRound();
    const auto page = openUserCentre();
    ASSERT_NE(page, nullptr);
    page->view()->layoutIfNeeded();
    const auto content = page->container()->contentView()->frame();
    EXPECT_EQ(page->segmentView()->frame(),
              (VeskPlatform::CGRect{0, c.segmentTop, content.width, 30}));
    for (const auto& tab : {page->resetController->view(), page->rebindController->view()}) {
      EXPECT_EQ(tab->frame(),
                (VeskPlatform::CGRect{0, c.tabTop, content.width, content.height - 10 - c.tabTop}));
    }
    // Rows 40 high, 10 apart; the new number takes the safety code's place.
    const auto& reset = *page->resetController->resetPwdView();
    EXPECT_EQ(reset.pwdView()->frame(), (VeskPlatform::CGRect{0, 10, content.width, 40}));
    EXPECT_EQ(reset.captchaView()->frame().y, 60);
    EXPECT_EQ(reset.submitBtn()->frame().y, 110);
    EXPECT_EQ(reset.tipLabel()->frame().y, 160);
    const auto& rebind = *page->rebindController->rebindView();
    EXPECT_EQ(rebind.phoneView()->frame(), rebind.safeCaptchaView()->frame());
    EXPECT_EQ(rebind.safeCaptchaView()->frame(), (VeskPlatform::CGRect{0, 10, content.width, 40}));
    EXPECT_EQ(rebind.phoneCaptchaView()->frame().y, 60);
    EXPECT_EQ(rebind.submitBtn()->frame().y, 110);
    EXPECT_EQ(rebind.tipLabel()->frame().y, 160);
    EXPECT_TRUE(page->view()->layoutWarnings().empty());
  }
}

}  // namespace
