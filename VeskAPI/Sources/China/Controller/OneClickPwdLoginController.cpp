/*
 * Drives a password login for the number kept on the current user. A tap runs through loginAction,
 * which stops at the first unmet condition, then through the captcha flow, and captchaFinished
 * hands the number, the typed password and the captcha outcome to the account service. The number
 * is read twice, once to fill the label when the card is made and once per login attempt. Button
 * actions and the captcha callback hold the page weakly, so neither keeps a closed page alive.
 */
#include "China/Controller/OneClickPwdLoginController.h"

#include "China/CHAccountService.h"
#include "China/CHCaptchaFlow.h"
#include "China/Controller/CardKeyboard.h"
#include "China/Controller/LoginNaviController.h"
#include "China/Controller/PageActions.h"
#include "ThirdParty/Tracking/ThinkingData/CHThinkingSteps.h"
#include "VeskAPI/ThinkingDataManager.h"
#include "VeskAPI/VeskHUD.h"

namespace VeskAPI {

namespace {

// Both extras default to absent, so a plain step is recorded with neither a code nor a message.
void track(const ThinkingStep& step, std::optional<nlohmann::json> code = std::nullopt,
           std::optional<std::string> msg = std::nullopt) {
  ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT, step, std::move(code),
                                   std::move(msg));
}

// The byte offset where the code point `index` of a UTF-8 text begins; npos past its end.
std::size_t codePointOffset(const std::string& text, std::size_t index) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only lead bytes are counted and a
    // cut never lands inside a character.
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (seen++ == index) return at;
  }
  // An index equal to the character count means the end of the text, which lets a cut fall exactly
  // behind the last character.
  return seen == index ? text.size() : std::string::npos;
}

}  // namespace

std::string OneClickPwdLoginController::maskedNumber(const std::string& number) {
  const std::size_t from = codePointOffset(number, 3);
  const std::size_t to = codePointOffset(number, 7);
  // With seven characters the second cut is the end, so "1234567" becomes "123****". With six,
  // "123456" has no position 7 and comes back unchanged.
  if (from == std::string::npos || to == std::string::npos) return number;
  return number.substr(0, from) + "****" + number.substr(to);
}

const std::shared_ptr<OneClickPwdLoginView>& OneClickPwdLoginController::loginView() {
  if (loginView_) return loginView_;
  loginView_ = std::make_shared<OneClickPwdLoginView>();
  // The page owns the card and the card's buttons own their actions, so a strong reference here
  // would form a cycle and the page would never be released.
  const auto self = weakSelf<OneClickPwdLoginController>();
  addTapTarget(*loginView_->loginBtn(), self, &OneClickPwdLoginController::loginAction);
  addTapTarget(*loginView_->otherLogin(), self, &OneClickPwdLoginController::otherLoginAction);
  // addTapTarget takes only operations without a sender; hidePwdAction needs the button it flips,
  // hence the direct addTarget.
  loginView_->pwdView()->rightBtn()->addTarget(self, &OneClickPwdLoginController::hidePwdAction,
                                               VeskPlatform::UIControlEvent::touchUpInside);
  const std::string number = CHAccountService::shared().currentUser()->oneClickLoginPhoneNum();
  // An empty number leaves the label as the view made it. The text is set only here, so a number
  // that changes later does not reach the label.
  if (!number.empty()) loginView_->phoneLabel()->setText(maskedNumber(number));
  loginView_->addCloseBtn();
  loginView_->closeBtn()->accessibilityIdentifier = "closeBtn";
  addTapTarget(*loginView_->closeBtn(), self, &OneClickPwdLoginController::cancelLogin);
  loginView_->addVersionLabel();
  return loginView_;
}

void OneClickPwdLoginController::viewDidLoad() {
  BaseController::viewDidLoad();
  // The eye starts unselected: one flip hides the password and selects it.
  hidePwdAction(*loginView()->pwdView()->rightBtn());
  addCard(loginView());
  track(CHThinkingSteps::tq_one_click_pwd_login_start);
}

void OneClickPwdLoginController::loginAction() {
  // Recorded ahead of the checks, so attempts refused below count as started too.
  track(CHThinkingSteps::tq_one_click_pwd_do_login_start);
  const auto& view = loginView();
  // An unticked agreement ends the attempt with a toast alone, while an empty password also
  // records an error step with the text code "login_15".
  if (!view->linkView()->agreeBtn()->isSelected()) {
    VeskHUD::toast("请认真阅读【用户使用协议和隐私政策】后勾选");
    return;
  }
  // Blanks count: the password is taken as typed.
  if (view->pwdView()->textField()->text().empty()) {
    VeskHUD::toast("密码不能为空");
    track(CHThinkingSteps::tq_one_click_pwd_do_login_error, nlohmann::json("login_15"),
          std::string("密码为空"));
    return;
  }
  // Copied into the callback, so the captcha check and the login use the same number even if the
  // current user changes in between.
  const std::string account = CHAccountService::shared().currentUser()->oneClickLoginPhoneNum();
  VeskHUD::showLoading();
  const auto self = weakSelf<OneClickPwdLoginController>();
  CHCaptchaFlow::shared()->createCaptcha(
      account, "/v3/login",
      [self, account](std::optional<std::string> captchaId,
                      std::optional<std::string> captchaResult) {
        // If the page is alive it decides what follows. If it is gone, the HUD is dismissed only
        // when there is an id, because a failed check has already hidden it.
        if (const auto page = self.lock()) {
          page->captchaFinished(account, captchaId, captchaResult);
        } else if (captchaId) {
          // The page is gone: no login follows, so nothing else would hide the HUD.
          VeskHUD::dismiss();
        }
      },
      [] {});
}

void OneClickPwdLoginController::captchaFinished(const std::string& account,
                                                 const std::optional<std::string>& captchaId,
                                                 const std::optional<std::string>& captchaResult) {
  // Without a captcha id the check failed and has hidden the HUD: nothing is sent.
  if (!captchaId) return;
  // The password in the field now; the account service sends only its digest.
  CHAccountService::shared().accountLogin(
      account, loginView()->pwdView()->textField()->text(), *captchaId, captchaResult,
      [](const PassportResponse&) { track(CHThinkingSteps::tq_one_click_pwd_do_login_success); },
      [](std::int64_t code, const std::string& msg) {
        // The server's code is sent as a number, and an empty message is sent as absent instead of
        // as an empty text.
        track(CHThinkingSteps::tq_one_click_pwd_do_login_fail, nlohmann::json(code),
              msg.empty() ? std::nullopt : std::optional<std::string>(msg));
      });
}

void OneClickPwdLoginController::otherLoginAction() {
  // Without a navigation stack there is nowhere to push, and the tap does nothing.
  if (auto* navigation = navigationController()) {
    navigation->pushViewController(std::make_shared<LoginNaviController>(), false);
  }
}

void OneClickPwdLoginController::hidePwdAction(VeskPlatform::UIButton& eye) {
  // The flip must come first, as the field copies the new state: unselected becomes selected and
  // the text is hidden, and the next tap shows it again.
  eye.setSelected(!eye.isSelected());
  loginView()->pwdView()->textField()->secureTextEntry = eye.isSelected();
}

void OneClickPwdLoginController::keyboardShow(const VeskPlatform::Notification& notification) {
  liftCardForKeyboard(loginView(), notification);
}

void OneClickPwdLoginController::keyboardHide(const VeskPlatform::Notification&) {
  restCard(loginView());
}

}  // namespace VeskAPI
