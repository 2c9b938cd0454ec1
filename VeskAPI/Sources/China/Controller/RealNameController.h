#pragma once

#include <memory>
#include <optional>
#include <string>

#include "China/Controller/BaseController.h"
#include "China/Controller/RegistPara.h"
#include "China/View/RealNameView.h"

namespace VeskAPI {

// The China real-name verification screen: the player gives the name and the number on the
// identity card. Its opener chooses what the submit does:
//  - verification (the defaults): after a Passport login whose player must pass the real-name
//    check, the identity goes to Passport for the signed-in account, then the auto-login banner;
//  - registration (isAccountRegist, para set): the last step of a registration by the
//    registration or phone-binding page, which registers para's account with the identity (and
//    bindPhone when a phone was bound on the way); the account service then logs it in;
//  - one-click registration (also isOneClickRegist): the carrier's number had no account yet;
//    para's account is that number, registered without code or password.
// A registration page that reaches the submit without para reports the failure and sends nothing.
//
// Created per use with std::make_shared, shown with VeskViewController::present or pushed by the
// page before it. Replies that come after the page is gone are dropped, except a registration's,
// which the account service completes. Main thread only.
class RealNameController : public BaseController {
 public:
  RealNameController() = default;
  ~RealNameController() override;
  std::string typeName() const override { return "RealNameController"; }

  // Set before the page is shown when it completes a registration: the registration's account,
  // code and password, and the phone number the new account binds (absent when none).
  std::optional<RegistPara> para;
  bool isAccountRegist = false;
  // Set by the one-click login page when the carrier's number has no account yet: the page then
  // registers that number with the real-name data.
  bool isOneClickRegist = false;
  std::optional<std::string> bindPhone;

  // The card, made on first use: its back and submit buttons wired to this page.
  const std::shared_ptr<RealNameView>& realNameView();

  // Tracks the page's opening and shows the card centred at the page's card size.
  void viewDidLoad() override;

  // "返回账号登录": pops this page, or, when it is the only page, replaces the SDK's pages by a
  // new login page.
  void backToLogin();
  // Checks name and number, asks for the consent, then verifies or registers.
  void realNameAction();

  // The card rises by half the keyboard's height while the keyboard is up.
  void keyboardShow(const VeskPlatform::Notification& notification) override;
  void keyboardHide(const VeskPlatform::Notification& notification) override;

 private:
  void registAccount(const std::string& name, const std::string& idCard);
  void verifyCardId(const std::string& name, const std::string& idCard);

  std::shared_ptr<RealNameView> realNameView_;
};

}  // namespace VeskAPI
