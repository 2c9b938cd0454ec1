/*
 * Runs two separate paths from the same form: sendCode checks the number, goes through the captcha
 * flow and ends in requestLoginCode, while loginAction checks number and code, needs the consent
 * and ends in the account service. They share only the text fields, which are read anew on each
 * tap. The consent is not stored here but asked of the container each time. Apple login skips the
 * fields and needs only the consent.
 */
#include "China/Controller/PhoneLoginController.h"

#include "China/CHAccountService.h"
#include "China/CHCaptchaFlow.h"
#include "China/Controller/ConsentRequest.h"
#include "China/Controller/PageActions.h"
#include "China/Controller/PageSteps.h"
#include "NetWorking/API/Passport/APIPassportCalls.h"
#include "Support/CHVerifyUtil.h"
#include "ThirdParty/Tracking/ThinkingData/CHThinkingSteps.h"
#include "VeskAPI/VeskHUD.h"
#include "VeskAPI/VeskLogger.h"

namespace VeskAPI {

namespace {
const VeskPlatform::Logger& logger() { return VeskLogger::login(); }
}  // namespace

const std::shared_ptr<LoginView>& PhoneLoginController::loginView() {
  if (!loginView_) {
    loginView_ = std::make_shared<LoginView>();
    const auto self = weakSelf<PhoneLoginController>();
    addTapTarget(*loginView_->loginBtn(), self, &PhoneLoginController::loginAction);
    addTapTarget(*loginView_->codeField()->codeBtn(), self, &PhoneLoginController::sendCode);
    addTapTarget(*loginView_->appleLoginBtn(), self, &PhoneLoginController::appleLogin);
    // Read only at this point, so passportId has to be set before the first call of loginView(); a
    // later value does not reach the field.
    if (passportId) loginView_->phoneField()->textField()->setText(*passportId);
  }
  return loginView_;
}

// The form itself becomes the page's root view, so it has to exist before viewDidLoad sets the
// background.
void PhoneLoginController::loadView() { setView(loginView()); }

void PhoneLoginController::viewDidLoad() {
  BaseController::viewDidLoad();
  view()->backgroundColor = VeskPlatform::UIColor{1, 1, 1, 1};
}

bool PhoneLoginController::agreementSelected() const {
  const auto container = delegate.lock();
  // A container that was never set and one already destroyed both give false, so neither login can
  // start without a live container.
  return container && container->isAgreementSelected();
}

void PhoneLoginController::sendCode() {
  trackLoginStep(CHThinkingSteps::tq_login_get_sms_code_start);
  // This copy travels through the captcha callback, so the code is requested for the number that
  // was checked even if the player edits the field meanwhile.
  const std::string phone = loginView()->phoneField()->textField()->text();
  const auto check = CHVerifyUtil::verifyPhone(phone);
  if (!check.valid) {
    VeskHUD::toast(check.message);
    trackCheckFailure(CHThinkingSteps::tq_login_get_sms_code_error, check);
    return;
  }
  const auto self = weakSelf<PhoneLoginController>();
  CHCaptchaFlow::shared()->createCaptcha(
      phone, "/v3/loginCaptcha",
      [self, phone](std::optional<std::string> captchaId, std::optional<std::string> result) {
        // Without a captcha id the check failed: no code is asked for. A closed tab asks none.
        const auto page = self.lock();
        if (!captchaId || !page) return;
        page->requestLoginCode(phone, *captchaId, result);
      },
      [] {});
}

void PhoneLoginController::requestLoginCode(const std::string& phone, const std::string& captchaId,
                                            const std::optional<std::string>& captchaResult) {
  // Weak because the reply may outlive the tab. Only the countdown needs the tab; logging, toasts
  // and tracking happen without it.
  const auto self = weakSelf<PhoneLoginController>();
  API::Passport::loginCaptcha(
      LoginCaptchaRequest(phone, captchaId, captchaResult),
      [self](Result<CodeMessageResponse> outcome) {
        // A request without a usable reply is only logged here, and the value must not be read. A
        // reply that refuses is also shown to the player and tracked with its code.
        if (!outcome.ok()) {
          info(logger(), "获取验证码失败(手机号登录) step2",
               {{"error-description", outcome.error ? outcome.error->description : ""}});
          return;
        }
        const auto& reply = *outcome.value;
        if (!reply.succeeded()) {
          info(logger(), "获取验证码失败(手机号登录) step1",
               {{"code", reply.code}, {"message", reply.msg}});
          VeskHUD::toast(reply.msg);
          trackLoginStep(CHThinkingSteps::tq_login_get_sms_code_fail, nlohmann::json(reply.code),
                         reply.msg);
          return;
        }
        // Started only after acceptance, so a refused request leaves the button free for another
        // try at once.
        if (const auto page = self.lock()) page->loginView()->codeField()->startCountDown();
        info(logger(), "获取验证码成功(手机号登录)");
        VeskHUD::toast("验证码已发送，请注意查收");
        trackLoginStep(CHThinkingSteps::tq_login_get_sms_code_success);
      });
}

void PhoneLoginController::loginAction() {
  trackLoginStep(CHThinkingSteps::tq_login_do_login_sms);
  const auto& view = loginView();
  const std::string phone = view->phoneField()->textField()->text();
  const std::string code = view->codeField()->textField()->text();
  auto check = CHVerifyUtil::verifyPhone(phone);
  // The code is looked at only once the number is valid, so a bad number with an empty code
  // reports the number alone.
  if (check.valid && code.empty()) {
    // The player sees the first text; the second goes to analytics along with "login_21".
    check = CHVerifyResult{false, "验证码不能为空", "login_21", "验证码格式不正确"};
  }
  if (!check.valid) {
    VeskHUD::toast(check.message);
    trackCheckFailure(CHThinkingSteps::tq_login_do_login_error, check);
    return;
  }
  if (!agreementSelected()) {
    // loginAction hands itself over as the operation to continue with. Running it again rereads
    // and rechecks the fields and records the login step once more.
    requestLoginConsent(*this, delegate, &PhoneLoginController::loginAction);
    return;
  }
  // No callback is passed, so the tab's part ends here.
  CHAccountService::shared().smsLogin(phone, code);
}

void PhoneLoginController::appleLogin() {
  if (!agreementSelected()) {
    // Passes its own operation, so that consent given for Apple login does not continue into the
    // SMS login.
    requestLoginConsent(*this, delegate, &PhoneLoginController::appleLogin);
    return;
  }
  CHAccountService::shared().appleLogin();
}

}  // namespace VeskAPI
