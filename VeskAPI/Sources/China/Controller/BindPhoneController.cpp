/*
 * Runs the phone-binding page in two flows chosen by isAccountRegist. Both check the typed number
 * locally, send requests through CHAccountMaintenance and go on only in the reply callback, which
 * holds the page weakly. After a login the number is bound and a new page is presented; in a
 * registration the code is only checked, and the registration data travels on to the real-name
 * page. The flag and para must be set before the card is first made.
 */
#include "China/Controller/BindPhoneController.h"

#include <utility>

#include "China/CHAccountMaintenance.h"
#include "China/CHAccountService.h"
#include "China/Controller/AutoLoginController.h"
#include "China/Controller/CardKeyboard.h"
#include "China/Controller/LoginNaviController.h"
#include "China/Controller/RealNameController.h"
#include "China/VeskViewController.h"
#include "Support/CHVerifyUtil.h"
#include "ThirdParty/Tracking/ThinkingData/CHThinkingSteps.h"
#include "VeskAPI/ThinkingDataManager.h"
#include "VeskAPI/VeskHUD.h"
#include "platform/uikit/UINavigationController.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;
using VeskPlatform::UIControlEvent;

namespace {

// With a failure, its code and log text go along with the step; a failure without a code is sent
// with an empty optional. The pointer is only read during the call, so a local check result may be
// passed.
void track(const ThinkingStep& step, const CHVerifyResult* failure = nullptr) {
  if (!failure) {
    ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT, step);
    return;
  }
  ThinkingDataManager::onEventWith(
      ThinkingEventType::LOGIN_PROCESS_EVENT, step,
      failure->code ? std::optional<nlohmann::json>(*failure->code) : std::nullopt,
      failure->logDescription);
}

}  // namespace

const std::shared_ptr<BindPhoneView>& BindPhoneController::bindPhoneView() {
  if (!bindPhoneView_) {
    bindPhoneView_ = std::make_shared<BindPhoneView>();
    // The buttons belong to the card and the card to this page, so a strong reference here would
    // form a cycle and keep the page alive.
    const auto self = weakSelf<BindPhoneController>();
    bindPhoneView_->submitBtn()->addTarget(self, &BindPhoneController::submitAction,
                                           UIControlEvent::touchUpInside);
    bindPhoneView_->codeField()->codeBtn()->addTarget(self, &BindPhoneController::sendCode,
                                                      UIControlEvent::touchUpInside);
    bindPhoneView_->addRightBtn();
    const auto& back = bindPhoneView_->rightBtn();
    // The title is chosen once, when the card is made; changing isAccountRegist afterwards would
    // change what the button does but not what it says.
    back->setTitle(isAccountRegist ? "返回上一级" : "返回账号登录");
    back->addTarget(self, &BindPhoneController::backAction, UIControlEvent::touchUpInside);
  }
  return bindPhoneView_;
}

void BindPhoneController::viewDidLoad() {
  BaseController::viewDidLoad();
  addCard(bindPhoneView());
}

void BindPhoneController::sendCode(VeskPlatform::UIControl&) {
  track(CHThinkingSteps::tq_login_get_sms_code_start);
  const auto& card = bindPhoneView();
  const std::string phone = card->phoneField()->textField()->text();
  const auto check = CHVerifyUtil::verifyPhone(phone);
  if (!check.valid) {
    track(CHThinkingSteps::tq_login_get_sms_code_error, &check);
    VeskHUD::toast(check.message);
    return;
  }
  // During a registration the passport id comes from the registration data; without it, from the
  // signed-in user.
  const std::string passportId =
      para ? para->account : CHAccountService::shared().currentUser()->passportID();
  CHAccountMaintenance::sendBindPhoneCode(
      passportId, phone, [self = weakSelf<BindPhoneController>()](const CodeMessageResponse&) {
        const auto page = self.lock();
        if (!page) return;
        // The count-down starts in the reply rather than at the tap, so a tap that fails the
        // number check starts none.
        page->bindPhoneView()->codeField()->startCountDown();
        VeskHUD::toast("验证码已发送，请注意查收");
      });
}

void BindPhoneController::submitAction(VeskPlatform::UIControl&) {
  track(CHThinkingSteps::tq_bind_start);
  const auto& card = bindPhoneView();
  const std::string phone = card->phoneField()->textField()->text();
  const std::string code = card->codeField()->textField()->text();
  auto check = CHVerifyUtil::verifyPhone(phone);
  // The code is looked at only once the number is valid, so with both fields wrong the player
  // reads the number's message first. An empty code gives the toast "验证码不能为空", while tracking gets
  // "login_21" and the separate log text.
  if (check.valid && code.empty()) {
    check = CHVerifyResult{false, "验证码不能为空", "login_21", "验证码格式不正确"};
  }
  if (!check.valid) {
    VeskHUD::toast(check.message);
    track(CHThinkingSteps::tq_bind_error, &check);
    return;
  }

  const auto self = weakSelf<BindPhoneController>();
  if (isAccountRegist) {
    // The number is captured by value: the real-name page receives the one that was sent with the
    // code, even if the field is edited before the reply arrives.
    CHAccountMaintenance::checkCodeIsRight(phone, code, [self, phone](const CodeMessageResponse&) {
      const auto page = self.lock();
      // The page may still be alive but already off its navigation controller, and then there is
      // nothing to push onto.
      if (!page || !page->navigationController()) return;
      auto next = std::make_shared<RealNameController>();
      next->para = page->para;
      next->isAccountRegist = true;
      next->bindPhone = phone;
      page->navigationController()->pushViewController(std::move(next), false);
    });
    return;
  }
  CHAccountMaintenance::bindPhone(phone, code, [self](const CodeMessageResponse&) {
    // Nothing of the page is used below; the check only stops a reply from opening a new page
    // after the player has left this one.
    if (self.expired()) return;
    std::shared_ptr<VeskPlatform::UIViewController> next;
    // An account that does not say whether it needs the real-name check counts as not needing it
    // and goes straight to the auto-login page.
    if (CHAccountService::shared().currentUser()->needVerifyIdCard().value_or(false)) {
      next = std::make_shared<RealNameController>();
    } else {
      next = std::make_shared<AutoLoginController>();
    }
    VeskViewController::present(std::move(next));
  });
}

void BindPhoneController::backAction(VeskPlatform::UIControl&) {
  // Both ways out can release the page while this method is still running, so it holds itself
  // until the end.
  const auto keep = shared_from_this();
  if (isAccountRegist) {
    if (auto* navigation = navigationController()) navigation->popViewController(false);
    return;
  }
  // The signed-in account stays signed in; the player starts a login again from the top.
  closeSDKView();
  VeskViewController::present(std::make_shared<LoginNaviController>());
}

void BindPhoneController::keyboardShow(const VeskPlatform::Notification& notification) {
  liftCardForKeyboard(bindPhoneView(), notification);
}

void BindPhoneController::keyboardHide(const VeskPlatform::Notification&) {
  restCard(bindPhoneView());
}

}  // namespace VeskAPI
