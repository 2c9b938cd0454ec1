#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "China/Controller/BaseController.h"
#include "China/View/RebindPhoneView.h"
#include "VeskAPI/APIResult.h"
#include "VeskAPI/CodeMessageResponse.h"

namespace VeskAPI {

// The user centre's "绑定手机" tab: a signed-in player moves the account's bound phone to a new
// number in two steps. The safety step proves control of the account with a code sent to the
// phone bound now; the new-phone step sends a code to the new number and binds it. Passport's
// reply 712 to the safety steps means the account needs no safety code (straight to the new
// phone), 603 to the new-phone code means the safety step must be passed again. A binding closes
// the SDK's pages; the game is told nothing.
//
// Every reply's message is shown as a toast (an empty one shows nothing) and logged with its code.
// A child of the user centre. Make it with std::make_shared. Main thread only; a reply that comes
// after the tab has gone is still shown and logged.
class RebindPhoneController : public BaseController {
 public:
  std::string typeName() const override { return "RebindPhoneController"; }

  // The tab's view, made on first access with its buttons wired.
  const std::shared_ptr<RebindPhoneView>& rebindView();
  // The safety step is done: the view shows the new-phone step.
  bool isVerified = false;

  // Fills the page with the tab's view.
  void viewDidLoad() override;

  // The submit button: checks the safety code (safety step) or binds the new phone.
  void submitAction();
  // The safety step's code button: a code to the phone bound now.
  void sendSafeCaptchaAction();
  // The new-phone step's code button: a code to the new number.
  void sendSafeBindPhoneCaptchaAction();

  // Checks the typed safety code with Passport.
  void verifyCaptchaRequest();
  // Binds the typed new number with its code.
  void safeBindPhoneRequest();

 private:
  using ReplyHandler = std::function<void(RebindPhoneController& page, std::int64_t code)>;
  // The completion of one of the tab's Passport calls: logs and toasts the outcome as `step` (its
  // failure line is `step` followed by "失败"), then hands a reply's code to `then` while the tab
  // is there.
  std::function<void(Result<CodeMessageResponse>)> replyHandler(const char* step,
                                                                ReplyHandler then);
  void showStep(bool verified);

  std::shared_ptr<RebindPhoneView> rebindView_;
};

}  // namespace VeskAPI
