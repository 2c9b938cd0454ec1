#pragma once

#include <memory>
#include <optional>
#include <string>

#include "China/Controller/BaseController.h"
#include "China/Controller/RegistPara.h"
#include "China/View/BindPhoneView.h"
#include "platform/uikit/UIControl.h"

namespace VeskAPI {

// The China phone-binding page: the player binds a mobile number with an SMS code before play
// goes on. It serves two flows:
//  - after a login whose account must bind a phone and has none (isAccountRegist false): the
//    number is bound to the signed-in account, then the real-name page or the auto-login page
//    follows;
//  - inside a registration by e-mail (isAccountRegist true, para set by the registration page
//    before the push): the code is only checked, then the real-name page is pushed to register
//    the account with this number as its bound phone.
// The account service sends the requests and reports their failures; the page checks the input,
// starts the code count-down and chooses the next page.
//
// Make with std::make_shared. Replies that come after the page is gone are dropped. Main thread.
class BindPhoneController : public BaseController {
 public:
  std::string typeName() const override { return "BindPhoneController"; }

  // The registration in progress; set with isAccountRegist before the page is shown.
  std::optional<RegistPara> para;
  bool isAccountRegist = false;

  // The card, made on first use (in viewDidLoad): wires its buttons to this page.
  const std::shared_ptr<BindPhoneView>& bindPhoneView();

  // Shows the card centred at the page's card size.
  void viewDidLoad() override;

  // Asks for the SMS code for the typed number.
  void sendCode(VeskPlatform::UIControl& sender);
  // Checks the input, then binds the number (after login) or checks the code (registration).
  void submitAction(VeskPlatform::UIControl& sender);
  // Back to the registration page, or out to a new login.
  void backAction(VeskPlatform::UIControl& sender);

  // The card rises by half the keyboard's height while the keyboard is up.
  void keyboardShow(const VeskPlatform::Notification& notification) override;
  void keyboardHide(const VeskPlatform::Notification& notification) override;

 private:
  std::shared_ptr<BindPhoneView> bindPhoneView_;
};

}  // namespace VeskAPI
