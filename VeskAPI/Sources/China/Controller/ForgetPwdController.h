#pragma once

#include <memory>
#include <string>

#include "China/Controller/BaseController.h"
#include "China/View/ForgetPwdView.h"

namespace VeskAPI {

// The forgotten-password page, pushed by the account tab: the player names a Passport account
// (phone or e-mail), asks for a reset code (after the captcha check), and sets a new password
// with it. After the change the page returns to the account tab; when the account reset is the
// one signed in, that player is signed out first, so the next login takes the new password.
//
// The account service sends the two requests and reports their outcomes (toasts, steps); the page
// checks the input, counts down the code button and decides what follows a success. Make it with
// std::make_shared. Main thread only; replies reach the page through a weak reference.
class ForgetPwdController : public BaseController {
 public:
  std::string typeName() const override { return "ForgetPwdController"; }

  // The card, made on first access with its buttons wired to this page.
  const std::shared_ptr<ForgetPwdView>& forgetPwdView();

  // Shows the card centred at the page's card size.
  void viewDidLoad() override;

  // The code button: checks the account, runs the captcha check and asks for the reset code.
  void sendCode();
  // The submit button: checks account, code, password and its repetition and the agreement box,
  // then changes the password.
  void submitAction();
  // Back to the account tab.
  void backLoginAction();

  // The card rises by half the keyboard's height while the keyboard is up.
  void keyboardShow(const VeskPlatform::Notification& notification) override;
  void keyboardHide(const VeskPlatform::Notification& notification) override;

 private:
  // What follows a changed password of `account`.
  void passwordChanged(const std::string& account);

  std::shared_ptr<ForgetPwdView> forgetPwdView_;
};

// After a password change of `account`: when that is the current user's account (its passport id,
// or the number of its one-click login), remembers a one-click login's reset (the next login asks
// for the password) and signs the user out. True when the user was signed out; another account's
// change leaves the current user as they are.
bool signOutAfterPasswordReset(const std::string& account);

}  // namespace VeskAPI
