#pragma once

#include <memory>
#include <string>

#include "China/Controller/BaseController.h"
#include "China/Controller/RegistPara.h"
#include "China/View/RegistView.h"
#include "VeskAPI/APIResult.h"
#include "VeskAPI/CodeMessageResponse.h"

namespace VeskAPI {

// The registration page, pushed by the login container and the account tab. The player types a
// phone number (or, when the configuration allows it, an e-mail address), asks for a code, and
// submits the code with a new password. The code button first checks at Passport that the account
// does not exist yet, then runs the captcha check and asks for the code for that same account.
// The submit checks the input in a fixed order, asks for the consent where the card shows the
// agreement line, has Passport confirm the code, then:
//  - an e-mail account with phone binding on goes on to the phone-binding page;
//  - a card with the identity rows (portrait, no phone binding) registers at once; the account
//    service logs the new account in and shows the auto-login banner;
//  - otherwise the real-name page takes the registration over.
// Each failure is toasted and tracked; the page stays for another try.
//
// Make it with std::make_shared. Replies that come after the page is gone are dropped. Main
// thread only; replies come on the main queue.
class RegistController : public BaseController {
 public:
  RegistController() = default;
  ~RegistController() override;
  std::string typeName() const override { return "RegistController"; }

  // The card, made on first use: back, code, submit and close buttons wired to this page, the
  // repeat-password row hidden (it keeps its place).
  const std::shared_ptr<RegistView>& registView();

  // Shows the card centred, 90 higher when it holds the identity rows; without them the
  // agreement line is hidden.
  void viewDidLoad() override;

  // The code button: checks the account, asks Passport whether it is free, then requests the code.
  void sendCodeAction();
  // The captcha check, then the code request for `account` (an e-mail address when it holds "@").
  void requestCode(const std::string& account);
  // The code request's outcome: the count-down starts only when the code was sent.
  void requestCaptchaHandler(const Result<CodeMessageResponse>& outcome);
  // The submit button.
  void submitAction();
  // The next page of a registration, pushed without animation.
  void pushBindPhone(const RegistPara& para);
  void pushRealName(const RegistPara& para);
  // The consent is needed only where the card shows the agreement line.
  bool isAgreementAccepted();
  // "返回账号登录": back to the page below.
  void backLoginAction();

  // The card rises by half the keyboard's height while the keyboard is up.
  void keyboardShow(const VeskPlatform::Notification& notification) override;
  void keyboardHide(const VeskPlatform::Notification& notification) override;

 private:
  std::shared_ptr<RegistView> registView_;
};

}  // namespace VeskAPI
