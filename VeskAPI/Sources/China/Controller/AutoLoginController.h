#pragma once

#include <memory>
#include <optional>
#include <string>

#include "China/Controller/BaseController.h"
#include "VeskAPI/APIResult.h"
#include "VeskAPI/VerifySessionRequest.h"
#include "VeskAPI/VerifySessionResponse.h"
#include "platform/foundation/Timer.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UILabel.h"

namespace VeskAPI {

// The auto-login banner that ends every China login once its Passport part has succeeded: a
// narrow white banner at the top of the screen greets the player ("欢迎回来:" and the passport id)
// and offers "切换账号". When the configured display time has passed, the page closes the SDK's
// pages and verifies the session at the SDK server; that verification alone decides what the game
// hears:
// - success: the session fields go into the current user record, the game gets
//   onAccountLoginSuccess, the player the toast "登录成功", the modules LoginSuccessfulEvent (or
//   RegistSuccessfulEvent for a registration);
// - failure: the game gets onAccountLoginFailureWithResult, the login pages are shown again, the
//   modules get LoginFailedEvent (or RegistFailedEvent) and the current record is signed out.
// "切换账号" during the display time stops the timer and opens the account-switching page instead;
// nothing is verified or reported then.
//
// The banner verifies at most once: a later appearance of the page (it comes back to the top of
// the stack) restarts the banner time only while nothing was sent, and never sends a second
// verification. The banner timer and the verification's completion each keep the page alive
// until they have run. Make it with std::make_shared. Main thread only.
class AutoLoginController : public BaseController {
 public:
  AutoLoginController() = default;
  ~AutoLoginController() override;
  std::string typeName() const override { return "AutoLoginController"; }

  // The greeting, set each time the page appears.
  const std::shared_ptr<VeskPlatform::UILabel>& lbPhone();
  // "切换账号": opens the account-switching page.
  const std::shared_ptr<VeskPlatform::UIButton>& btnChange();
  // The white banner holding the greeting and the button.
  const std::shared_ptr<VeskPlatform::UIView>& autoLoginView();
  // The banner timer of the last appearance; null before the page first appeared.
  const std::shared_ptr<VeskPlatform::Timer>& timer() const { return timer_; }

  // Tracks the page's opening and lays out the banner.
  void viewDidLoad() override;
  // Starts the banner time (the configuration's display_time, 3 seconds when absent) and sets the
  // greeting.
  void viewWillAppear(bool animated) override;

  // The banner time is over: closes the SDK's pages and sends the session verification.
  void hide();
  // The player switches accounts: the banner stops and the account-switching page is pushed.
  void changeAction(VeskPlatform::UIButton& sender);
  // The session verification of the current login, filled and signed.
  VerifySessionRequest buildVerifySessionRequest() const;
  // The verification's outcome, on the main queue: tells the game and the modules.
  void verifyQJSession(const Result<VerifySessionResponse>& outcome);
  // Posts the login's (or registration's) success or failure event with the current record.
  void postLoginResultEvent(bool isSuccess);

  // The banner time in seconds that the configuration asks for.
  static double displayTime();

 private:
  void bannerTimeUp(VeskPlatform::Timer& timer);
  // The failure road: the game's failure callback with `result`, the toast `toastText` if any,
  // the login pages, the failed event, and the current record signed out.
  void verificationFailed(const std::string& result, const std::optional<std::string>& toastText);

  std::shared_ptr<VeskPlatform::UILabel> lbPhone_;
  std::shared_ptr<VeskPlatform::UIButton> btnChange_;
  std::shared_ptr<VeskPlatform::UIView> autoLoginView_;
  std::shared_ptr<VeskPlatform::Timer> timer_;
  bool verificationSent_ = false;
};

}  // namespace VeskAPI
