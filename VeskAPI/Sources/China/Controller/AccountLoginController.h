#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "China/Controller/AgreementDelegate.h"
#include "China/Controller/BaseController.h"
#include "China/View/AccountLoginView.h"
#include "China/View/Base/HistoryListViewDelegate.h"

namespace VeskAPI {

// The account and password tab of the login container. It checks what the player typed, asks for
// the consent to the agreements (prompt or toast), runs the captcha check and hands the login to
// the account service, which reports to the game and opens the next page. It also picks and
// forgets remembered accounts, opens registration, password recovery and the account log-off web
// page, and, when the configuration offers it, Sign in with Apple.
//
// Its view is an AccountLoginView that the container places in its card; the consent box is the
// container's, read and ticked through `delegate`. Make it with std::make_shared. Main thread
// only; the captcha and login replies come on the main queue.
class AccountLoginController : public BaseController, public HistoryListViewDelegate {
 public:
  std::string typeName() const override { return "AccountLoginController"; }

  // The login container; set by it. Without one the consent counts as not given.
  std::weak_ptr<AgreementDelegate> delegate;

  // The page's view, made on first access.
  const std::shared_ptr<AccountLoginView>& loginView();

  void loadView() override;
  // The base's set-up, a white background, and the password hidden.
  void viewDidLoad() override;

  // Checks the account and password, asks for consent when the box is unticked, then runs the
  // captcha check and the login. Every tap tracks the login step first.
  void loginAction();
  // Sign in with Apple once the consent is given.
  void appleLogin();
  // Open registration and password recovery on the navigation stack, tracked.
  void registAction();
  void forgetPwdAction();
  // Opens the account log-off web page outside the game, tracked.
  void deleteAction();
  // The eye: flips its state; selected hides the password.
  void hidePasswordWithBtn(VeskPlatform::UIButton& eye);

  // The remembered-accounts list: choosing one puts it in the account row (the password is kept
  // only when that account was already typed) and closes the list; deleting one forgets it for
  // good and keeps the list open, sized to what is left.
  void didSelectRowAtIndexWithIndex(std::size_t index) override;
  void deleteOneAtIndexWithIndex(std::size_t index) override;

 private:
  // The consent box is ticked (through the container).
  bool agreementSelected() const;
  // Asks for the consent before `action`: the prompt when the configuration enables it, else a
  // toast. Agreeing ticks the box and runs `action` again from its start.
  void requestAgreement(void (AccountLoginController::*action)());
  // Continues a login with the captcha check's outcome.
  void captchaFinished(const std::optional<std::string>& captchaId,
                       const std::optional<std::string>& captchaResult);

  std::shared_ptr<AccountLoginView> loginView_;
};

}  // namespace VeskAPI
