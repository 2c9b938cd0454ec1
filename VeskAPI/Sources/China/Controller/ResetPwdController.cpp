/*
 * Takes a signed-in player from a code request to a changed password and a forced new login. Both
 * buttons start from loggedInUser, which the other user centre tab uses as well, and check the
 * input before anything is sent. Only the reply to resetPassword leads to passwordChanged, which
 * closes the pages, signs the account out and tells the game, in that order.
 */
#include "China/Controller/ResetPwdController.h"

#include "China/CHAccountMaintenance.h"
#include "China/CHAccountService.h"
#include "China/Controller/ForgetPwdController.h"
#include "China/Controller/PageActions.h"
#include "Support/CHVerifyUtil.h"
#include "VeskAPI/DaduDIDCallBackDelegate.h"
#include "VeskAPI/VeskHUD.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;

// Returns a shared pointer of its own, so the caller's user stays alive even if the service
// switches users meanwhile. Callers just return on null, as the toast has been shown.
std::shared_ptr<CHUserModel> loggedInUser() {
  const auto& user = CHAccountService::shared().currentUser();
  if (user->isLogin()) return user;
  VeskHUD::toast("请先登录");
  return nullptr;
}

const std::shared_ptr<ResetPwdView>& ResetPwdController::resetPwdView() {
  if (!resetPwdView_) {
    resetPwdView_ = std::make_shared<ResetPwdView>();
    const auto self = weakSelf<ResetPwdController>();
    addTapTarget(*resetPwdView_->submitBtn(), self, &ResetPwdController::submitAction);
    addTapTarget(*resetPwdView_->captchaView()->codeBtn(), self,
                 &ResetPwdController::captchaBtnAction);
    // This button calls the view it belongs to, so a weak pointer is used to avoid a cycle.
    resetPwdView_->pwdView()->rightBtn()->addTarget(std::weak_ptr<ResetPwdView>(resetPwdView_),
                                                    &ResetPwdView::hidePassword,
                                                    VeskPlatform::UIControlEvent::touchUpInside);
  }
  return resetPwdView_;
}

void ResetPwdController::viewDidLoad() {
  BaseController::viewDidLoad();
  const auto& tab = resetPwdView();
  view()->addSubview(tab);
  tab->makeConstraints([](ConstraintMaker& make) { make.edges().equalToSuperview(); });
}

void ResetPwdController::captchaBtnAction() {
  const auto user = loggedInUser();
  if (!user) return;
  // The password is checked before the code is sent, so no message is spent on a password that
  // submitAction would refuse.
  const auto check = CHVerifyUtil::verifyPassword(resetPwdView()->pwdView()->textField()->text());
  if (!check.valid) {
    VeskHUD::toast(check.message);
    return;
  }
  const auto self = weakSelf<ResetPwdController>();
  CHAccountMaintenance::sendResetPwdCode(user->passportID(), "", std::nullopt, user->token(),
                                         [self](const CodeMessageResponse&) {
                                           if (const auto page = self.lock()) {
                                             page->resetPwdView()->captchaView()->startCountDown();
                                           }
                                         });
}

void ResetPwdController::submitAction() {
  const auto user = loggedInUser();
  if (!user) return;
  const auto& tab = resetPwdView();
  const std::string code = tab->captchaView()->textField()->text();
  const std::string password = tab->pwdView()->textField()->text();
  if (code.empty()) {
    VeskHUD::toast("验证码不能为空");
    return;
  }
  const auto check = CHVerifyUtil::verifyPassword(password);
  if (!check.valid) {
    VeskHUD::toast(check.message);
    return;
  }
  // Copied into the callback, so the sign-out names the account whose password was changed,
  // whoever is the current user when the reply comes.
  const std::string account = user->passportID();
  const auto self = weakSelf<ResetPwdController>();
  CHAccountMaintenance::resetPassword(account, code, password,
                                      [self, account](const PassportResponse&) {
                                        if (const auto page = self.lock()) {
                                          page->passwordChanged(account);
                                        }
                                      });
}

void ResetPwdController::passwordChanged(const std::string& account) {
  VeskHUD::toast("设置密码成功,请重新登录");
  // Closing may release the tab; the caller's locked `page` keeps it alive until this method ends.
  closeSDKView();
  // The game is told only when the sign-out reports true and a delegate is set; the toast and the
  // closing happen either way.
  if (signOutAfterPasswordReset(account)) {
    if (const auto game = sdkDelegate()) game->onAccountLogoutSuccess();
  }
}

}  // namespace VeskAPI
