/*
 * Drives a password reset from one card: the code button sends a reset code once the captcha check
 * has given an id, and the submit button sends that code with the new password. The handlers read
 * the card's fields at the tap, and both replies hold the page weakly. After a change the current
 * user is signed out if the account is theirs, and the page is popped.
 */
#include "China/Controller/ForgetPwdController.h"

#include "China/CHAccountMaintenance.h"
#include "China/CHAccountService.h"
#include "China/CHCaptchaFlow.h"
#include "China/Controller/CardKeyboard.h"
#include "China/Controller/PageActions.h"
#include "China/Controller/PageSteps.h"
#include "Support/CHVerifyUtil.h"
#include "ThirdParty/Tracking/ThinkingData/CHThinkingSteps.h"
#include "VeskAPI/VeskHUD.h"
#include "platform/uikit/UINavigationController.h"

namespace VeskAPI {

namespace {

// Pops `page` off its navigation controller, without animation.
void popPage(VeskPlatform::UIViewController& page) {
  // A page outside a navigation controller stays where it is.
  if (auto* navigation = page.navigationController()) navigation->popViewController(false);
}

}  // namespace

// The wiring happens once, when the card is made; its targets are weak, so the card does not own
// the page that owns it.
const std::shared_ptr<ForgetPwdView>& ForgetPwdController::forgetPwdView() {
  if (!forgetPwdView_) {
    forgetPwdView_ = std::make_shared<ForgetPwdView>();
    const auto self = weakSelf<ForgetPwdController>();
    addTapTarget(*forgetPwdView_->rightBtn(), self, &ForgetPwdController::backLoginAction);
    addTapTarget(*forgetPwdView_->codeField()->codeBtn(), self, &ForgetPwdController::sendCode);
    addTapTarget(*forgetPwdView_->submitBtn(), self, &ForgetPwdController::submitAction);
    forgetPwdView_->subTitleLabel()->setText("忘记密码");
    forgetPwdView_->addCloseBtn();
    addTapTarget(*forgetPwdView_->closeBtn(), self, &ForgetPwdController::cancelLogin);
    forgetPwdView_->rightBtn()->accessibilityIdentifier = "rightBtn";
    forgetPwdView_->closeBtn()->accessibilityIdentifier = "closeBtn";
    forgetPwdView_->agreementView()->agreeBtn()->accessibilityIdentifier = "agreeBtn";
  }
  return forgetPwdView_;
}

void ForgetPwdController::viewDidLoad() {
  BaseController::viewDidLoad();
  addCard(forgetPwdView());
}

void ForgetPwdController::sendCode() {
  trackLoginStep(CHThinkingSteps::tq_login_get_sms_code_start);
  // Copied here and passed along, so the captcha check and the code request name the same account
  // even if the field is edited in between.
  const std::string account = forgetPwdView()->accountField()->textField()->text();
  const auto check = CHVerifyUtil::verifyAccount(account, false);
  if (!check.valid) {
    VeskHUD::toast(check.message);
    trackCheckFailure(CHThinkingSteps::tq_login_get_sms_code_error, check);
    return;
  }
  VeskHUD::showLoading();
  const auto self = weakSelf<ForgetPwdController>();
  CHCaptchaFlow::shared()->createCaptcha(
      account, "/v3/forgotPassword",
      [self, account](std::optional<std::string> captchaId, std::optional<std::string> result) {
        // Without a captcha id the check failed and has hidden the HUD.
        if (!captchaId) return;
        if (self.expired()) {
          VeskHUD::dismiss();  // no request follows that would hide it
          return;
        }
        // The countdown starts with the reply, not with the tap, and only if the page is still
        // there.
        CHAccountMaintenance::sendResetPwdCode(
            account, *captchaId, result, std::nullopt, [self](const CodeMessageResponse&) {
              if (const auto page = self.lock()) {
                page->forgetPwdView()->codeField()->startCountDown();
              }
            });
      },
      [] {});
}

void ForgetPwdController::submitAction() {
  trackLoginStep(CHThinkingSteps::tq_forget_pwd_reset_pwd);
  const auto& card = forgetPwdView();
  const std::string account = card->accountField()->textField()->text();
  const std::string code = card->codeField()->textField()->text();
  const std::string password = card->pwdField()->textField()->text();
  const std::string repeat = card->pwdField2()->textField()->text();
  auto check = CHVerifyUtil::verifyAccount(account, false);
  // The first failed check stays in `check` and skips those after it. With a valid account and an
  // empty code, the result becomes "验证码不能为空", neither password check runs, and that message is the
  // one shown and tracked.
  if (check.valid && code.empty()) {
    check = CHVerifyResult{false, "验证码不能为空", "login_21", "验证码格式不正确"};
  }
  if (check.valid) check = CHVerifyUtil::verifyPassword(password);
  if (check.valid) check = CHVerifyUtil::verifyRepeatPassword(password, repeat);
  if (!check.valid) {
    VeskHUD::toast(check.message);
    trackCheckFailure(CHThinkingSteps::tq_forget_pwd_reset_pwd_error, check);
    return;
  }
  // Consent is looked at after the input, so a player corrects the fields first. A missing tick is
  // toasted but not tracked, and no request is sent.
  if (!card->agreementView()->agreeBtn()->isSelected()) {
    VeskHUD::toast("请认真阅读【用户使用协议和隐私政策】后勾选");
    return;
  }
  const auto self = weakSelf<ForgetPwdController>();
  // The account travels in the capture because the field may hold other text when the reply comes.
  CHAccountMaintenance::resetPassword(account, code, password,
                                      [self, account](const PassportResponse&) {
                                        if (const auto page = self.lock()) {
                                          page->passwordChanged(account);
                                        }
                                      });
}

bool signOutAfterPasswordReset(const std::string& account) {
  auto& service = CHAccountService::shared();
  const auto& user = service.currentUser();
  // The player's account is the signed-in one, or, for a one-click player whom Passport sent to
  // the password page (no passport id yet), the number of the last one-click login.
  const bool own = user->passportID() == account ||
                   (user->isOneClickLogin() && user->oneClickLoginPhoneNum() == account);
  // An empty account is turned away even where the stored number is blank too, so it cannot sign
  // anyone out.
  if (account.empty() || !own) return false;
  // Asked before `clear()` empties the record; the mark is kept on the service, not on the user.
  if (user->isOneClickLogin()) service.setIsOneClickResetPassword(true);
  user->clear();
  return true;
}

// The page closes whether or not anyone was signed out, so the result is not used.
void ForgetPwdController::passwordChanged(const std::string& account) {
  signOutAfterPasswordReset(account);
  popPage(*this);
}

void ForgetPwdController::backLoginAction() { popPage(*this); }

void ForgetPwdController::keyboardShow(const VeskPlatform::Notification& notification) {
  liftCardForKeyboard(forgetPwdView(), notification);
}

void ForgetPwdController::keyboardHide(const VeskPlatform::Notification&) {
  restCard(forgetPwdView());
}

}  // namespace VeskAPI
