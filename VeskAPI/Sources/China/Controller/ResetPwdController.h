#pragma once

#include <memory>
#include <string>

#include "China/Controller/BaseController.h"
#include "China/View/ResetPwdView.h"
#include "VeskAPI/CHUserModel.h"

namespace VeskAPI {

// The user centre's "设置密码" tab: a signed-in player sets a new password with an SMS code sent
// to the account's bound phone (the request carries the player's token, so no captcha page is
// shown). After the change the SDK's pages close, the player is signed out and the game hears
// onAccountLogoutSuccess. The tab records no analytics steps of its own.
//
// A child of the user centre. Make it with std::make_shared. Main thread only; replies reach the
// tab through a weak reference.
class ResetPwdController : public BaseController {
 public:
  std::string typeName() const override { return "ResetPwdController"; }

  // The tab's view, made on first access with its buttons wired.
  const std::shared_ptr<ResetPwdView>& resetPwdView();

  // Fills the page with the tab's view.
  void viewDidLoad() override;

  // The code button: login and password checks, then the reset code is sent; counts down.
  void captchaBtnAction();
  // The confirm button: login, code and password checks, then the password change.
  void submitAction();

 private:
  void passwordChanged(const std::string& account);

  std::shared_ptr<ResetPwdView> resetPwdView_;
};

// The user centre's tabs act for a signed-in player only: the current user when signed in, else
// nothing after the toast "请先登录".
std::shared_ptr<CHUserModel> loggedInUser();

}  // namespace VeskAPI
