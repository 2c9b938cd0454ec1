#pragma once

#include <memory>
#include <optional>
#include <string>

#include "China/Controller/BaseController.h"
#include "China/View/OneClickPwdLoginView.h"
#include "platform/uikit/UIButton.h"

namespace VeskAPI {

// The China one-click password-login screen: the account reached through the carrier's one-click
// login logs in with its password. It shows the number of the last one-click reply masked, and
// logs in with that number and the typed password once the agreement is ticked and the captcha
// check has passed; the account service then reports to the game and opens the next page. Opened
// by the one-click page when Passport asks for the password (215), and by the facade as the first
// page after the password of a one-click account was reset.
//
// Created per use and shown with VeskViewController::present or pushed. Make it with
// std::make_shared. Main thread only; the captcha and login replies come on the main queue.
class OneClickPwdLoginController : public BaseController {
 public:
  std::string typeName() const override { return "OneClickPwdLoginController"; }

  // The card, made on first access with its actions wired and the masked number shown.
  const std::shared_ptr<OneClickPwdLoginView>& loginView();

  // Places the card, hides the password and tracks the page's opening.
  void viewDidLoad() override;
  // Tracked, then: consent, a password, the captcha check, the login.
  void loginAction();
  // Pushes the login container.
  void otherLoginAction();
  // The eye: flips its state; selected hides the password.
  void hidePwdAction(VeskPlatform::UIButton& eye);
  // The card rises by half the keyboard's height, and comes back, over 0.2 s.
  void keyboardShow(const VeskPlatform::Notification& notification) override;
  void keyboardHide(const VeskPlatform::Notification& notification) override;

  // "138****0000" for "13800000000": the characters 3 to 6 replaced by "****"; a number too
  // short for that is shown as it is.
  static std::string maskedNumber(const std::string& number);

 private:
  void captchaFinished(const std::string& account, const std::optional<std::string>& captchaId,
                       const std::optional<std::string>& captchaResult);

  std::shared_ptr<OneClickPwdLoginView> loginView_;
};

}  // namespace VeskAPI
