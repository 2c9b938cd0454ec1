/*
 * Takes the player from typed account and password to a login request. loginAction checks the
 * rows, then the consent, then starts the captcha check, whose outcome reaches captchaFinished and
 * from there the account service. A missing consent stops the action and hands it to the consent
 * request, which can start it again from the top. The remembered-accounts callbacks work by index
 * on the account service's history and bring the view in line with it.
 */
#include "China/Controller/AccountLoginController.h"

#include <optional>

#include "China/CHAccountService.h"
#include "China/CHCaptchaFlow.h"
#include "China/Controller/ConsentRequest.h"
#include "China/Controller/ForgetPwdController.h"
#include "China/Controller/RegistController.h"
#include "China/View/Base/AgreementText.h"
#include "ThirdParty/Tracking/ThinkingData/CHThinkingSteps.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/ThinkingDataManager.h"
#include "VeskAPI/VeskHUD.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/UIApplication.h"

namespace VeskAPI {

namespace {

// The failure code and message stay empty for plain steps; the empty-password case in loginAction
// fills them in.
void track(const ThinkingStep& step, const std::optional<nlohmann::json>& failCode = std::nullopt,
           const std::optional<std::string>& failMsg = std::nullopt) {
  ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT, step, failCode, failMsg);
}

// Space and tab are the characters looked for: "ab 1" is rejected, "ab1" passes.
bool containsWhiteSpace(const std::string& text) {
  return text.find_first_of(" \t") != std::string::npos;
}

// Pages the navigation stack gets from this tab open without animation; off a stack nothing opens.
void pushPage(VeskPlatform::UIViewController& from,
              std::shared_ptr<VeskPlatform::UIViewController> page) {
  if (auto* navigation = from.navigationController()) {
    navigation->pushViewController(std::move(page), false);
  }
}

}  // namespace

const std::shared_ptr<AccountLoginView>& AccountLoginController::loginView() {
  if (!loginView_) {
    loginView_ = std::make_shared<AccountLoginView>();
    // The view is stored before it is connected, so a call to loginView() made meanwhile finds
    // this one instead of making a second.
    loginView_->connect(strongSelf<AccountLoginController>());
  }
  return loginView_;
}

void AccountLoginController::loadView() { setView(loginView()); }

void AccountLoginController::viewDidLoad() {
  BaseController::viewDidLoad();
  view()->backgroundColor = VeskPlatform::UIColor{1, 1, 1, 1};
  // The page opens with the eye selected: the password is hidden.
  hidePasswordWithBtn(*loginView()->passwordField()->rightBtn());
}

bool AccountLoginController::agreementSelected() const {
  const auto container = delegate.lock();
  return container && container->isAgreementSelected();
}

void AccountLoginController::loginAction() {
  // Agreeing to the prompt runs this method again, so one login can track this step twice.
  track(CHThinkingSteps::tq_login_do_login_passportid);
  const auto& view = loginView();
  const std::string account = view->accountField()->textField()->text();
  if (account.empty()) {
    VeskHUD::toast("账号不能为空");
    return;
  }
  if (containsWhiteSpace(account)) {
    VeskHUD::toast("账号包含非法字符");
    return;
  }
  if (view->passwordField()->textField()->text().empty()) {
    VeskHUD::toast("密码不能为空");
    track(CHThinkingSteps::tq_one_click_pwd_do_login_error, nlohmann::json("login_15"),
          std::string("密码为空"));
    return;
  }
  // Agreeing ticks the box before the action restarts; otherwise the second pass would stop here
  // again.
  if (!agreementSelected()) {
    requestAgreement(&AccountLoginController::loginAction);
    return;
  }
  VeskHUD::showLoading();
  // Held weakly so that a pending captcha check does not keep a closed page alive.
  const auto self = weakSelf<AccountLoginController>();
  CHCaptchaFlow::shared()->createCaptcha(
      account, "/v3/login",
      [self](std::optional<std::string> captchaId, std::optional<std::string> captchaResult) {
        if (const auto page = self.lock()) {
          page->captchaFinished(captchaId, captchaResult);
        } else if (captchaId) {
          // The page is gone: no login follows, so nothing else would hide the HUD.
          VeskHUD::dismiss();
        }
      },
      [] {});
}

void AccountLoginController::captchaFinished(const std::optional<std::string>& captchaId,
                                             const std::optional<std::string>& captchaResult) {
  // Without a captcha id the check failed and has hidden the HUD: nothing is sent.
  if (!captchaId) return;
  // The rows are read again, so the request carries what they hold when the check ends.
  const auto& view = loginView();
  CHAccountService::shared().accountLogin(
      view->accountField()->textField()->text(), view->passwordField()->textField()->text(),
      *captchaId, captchaResult, [](const PassportResponse&) {
        // The completion captures nothing of the page and works on the shared current user, so it
        // does not depend on the page still being there.
        CHAccountService::shared().currentUser()->setIsOneClickLogin(false);
      });
}

void AccountLoginController::appleLogin() {
  if (!agreementSelected()) {
    requestAgreement(&AccountLoginController::appleLogin);
    return;
  }
  CHAccountService::shared().appleLogin();
}

// The action travels as a member pointer without arguments, which is why loginAction and
// appleLogin can both be restarted through here.
void AccountLoginController::requestAgreement(void (AccountLoginController::*action)()) {
  requestLoginConsent(*this, delegate, action);
}

void AccountLoginController::registAction() {
  // Tracked before the push, so the step counts even when there is no navigation stack and nothing
  // opens.
  track(CHThinkingSteps::tq_register_page_open);
  pushPage(*this, std::make_shared<RegistController>());
}

void AccountLoginController::forgetPwdAction() {
  track(CHThinkingSteps::tq_forget_pwd_page_open);
  pushPage(*this, std::make_shared<ForgetPwdController>());
}

void AccountLoginController::deleteAction() {
  track(CHThinkingSteps::tq_login_show_delete_apple_id);
  // An address that does not parse opens nothing; the tap has been tracked all the same.
  if (const auto address = VeskPlatform::URL::make(accountLogoffAddress())) {
    VeskPlatform::UIApplication::shared().open(*address);
  }
}

void AccountLoginController::hidePasswordWithBtn(VeskPlatform::UIButton& eye) {
  // The flip comes first and the field follows the new state. viewDidLoad relies on this: an
  // unselected eye becomes selected and the password is hidden; the next tap unselects it and
  // shows the text.
  eye.setSelected(!eye.isSelected());
  loginView()->passwordField()->textField()->secureTextEntry = eye.isSelected();
}

void AccountLoginController::didSelectRowAtIndexWithIndex(std::size_t index) {
  const auto entry = CHAccountService::shared().historyUser(index);
  // An index without a remembered account changes nothing, and the list stays as it was.
  if (!entry) return;
  const std::string passportID = entry->passportID();
  const auto& view = loginView();
  const auto& accountText = view->accountField()->textField();
  // The password typed belongs to the account typed; another account must not take it along.
  if (accountText->text() != passportID) view->passwordField()->textField()->setText("");
  // Must follow the comparison above. With "1001" typed and "1002" chosen, the password is
  // cleared; were the row set first, both would read "1002" and the old password would stay.
  accountText->setText(passportID);
  view->clickHistoryListActionWithBtn(*view->accountField()->rightBtn());
}

void AccountLoginController::deleteOneAtIndexWithIndex(std::size_t index) {
  // Removed before the reload, so the list is rebuilt from what is left.
  CHAccountService::shared().removeHistoryUser(index);
  loginView()->reloadHistoryList();
}

}  // namespace VeskAPI
