#pragma once

#include <memory>
#include <optional>
#include <string>

#include "China/Controller/AgreementDelegate.h"
#include "China/Controller/BaseController.h"
#include "China/View/LoginView.h"

namespace VeskAPI {

// The quick-login tab of the login container: the player types a mainland phone number, asks for
// an SMS code (passing the captcha page when Passport asks for one), types the code and logs in;
// Passport registers an unknown number on the way. The account service takes the login from
// there (the real-name or the auto-login page follows). The tab also offers Sign in with Apple.
// Both logins need the consent box of the container ticked first (prompt or toast).
//
// Its view is a LoginView that the container places in its card. Make it with std::make_shared.
// Main thread only; the captcha and Passport replies come on the main queue and reach the tab
// through a weak reference.
class PhoneLoginController : public BaseController {
 public:
  std::string typeName() const override { return "PhoneLoginController"; }

  // A phone number from the opener, put in the phone row when the view is made.
  std::optional<std::string> passportId;
  // The login container, whose consent box the tab reads; set by the container. Without one the
  // consent counts as not given.
  std::weak_ptr<AgreementDelegate> delegate;

  // The tab's view, made on first access with its buttons wired to this tab.
  const std::shared_ptr<LoginView>& loginView();

  void loadView() override;
  // The base's set-up and a white background.
  void viewDidLoad() override;

  // The code button: checks the number, runs the captcha check, then asks Passport to text the
  // code; the button counts down once Passport has accepted. Tracked.
  void sendCode();
  // The login button: checks number and code, asks for consent, then logs in. Tracked.
  void loginAction();
  // Sign in with Apple once the consent is given.
  void appleLogin();

 private:
  bool agreementSelected() const;
  // Asks Passport to text the login code to `phone` with the captcha check's outcome.
  void requestLoginCode(const std::string& phone, const std::string& captchaId,
                        const std::optional<std::string>& captchaResult);

  std::shared_ptr<LoginView> loginView_;
};

}  // namespace VeskAPI
