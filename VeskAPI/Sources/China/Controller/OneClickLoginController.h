#pragma once

#include <memory>
#include <string>

#include "China/Controller/BaseController.h"
#include "VeskAPI/APIResult.h"
#include "VeskAPI/PassportResponse.h"
#include "platform/kits/CarrierLoginKit.h"

namespace VeskAPI {

// The China carrier one-click-login screen: the first screen of a login unless one-click login is
// switched off. The page itself is empty: the carrier kit draws its authorisation page (the masked
// number, its login button, the agreement line) over it, configured by this page, and hands back
// a one-time token that this page exchanges for a Passport login. The Passport reply decides where
// the player goes on: the auto-login banner (1), the one-click password page (215), the real-name
// page registering the number (214), or the login container (any other code, or a failed request).
//
// Created per login by the facade and shown with VeskViewController::present; later pages are
// pushed on the same navigation stack. Make it with std::make_shared. Main thread only: each
// completion of the kit is moved to the main queue, one work item each, before it is handled;
// the kit's completions and the Passport reply keep the page alive until they have run.
class OneClickLoginController : public BaseController,
                                public VeskPlatform::CarrierLoginKit::Delegate {
 public:
  std::string typeName() const override { return "OneClickLoginController"; }

  // Asks the carrier kit to pre-fetch the device's masked phone number, so the kit's authorisation
  // page opens at once later. The outcome is only logged (a failure also tracked). Callable from
  // any thread: the kit's answer is handled on the main queue.
  static void preGetPhone();

  // A kit result as a JSON text {"code","errorDesc","innerCode","innerDesc","message"} for the
  // failure analytics steps; the same entries are logged as a warning. "" when it cannot be
  // written.
  static std::string failedInfo(const VeskPlatform::CarrierLoginKit::Result& result);

  // The kit's page configuration and window layout for the configured orientation.
  virtual VeskPlatform::CarrierAuthPageConfiguration authConfigure();
  virtual VeskPlatform::CarrierAuthPageLayout orientationLayout();
  // Sends the Passport one-click login with the kit's token ("" when it gave none).
  virtual void oneLoginRequest(const std::string& token);
  // Reply code 1: the common login success, then the auto-login banner.
  virtual void oneLoginSuccess(const PassportResponse& reply);
  // Any other reply code (see the class comment).
  virtual void oneLoginFailure(const PassportResponse& reply);
  // The close button of the kit's navigation bar: the kit's page and the SDK view go away and the
  // game hears of the cancel.
  virtual void closeAction();
  // The "other account" button of the kit's page: the login container is pushed.
  void otherLoginAction();

  // Makes this page the kit's delegate.
  void viewDidLoad() override;
  // Asks the kit for its authorisation page, every time the page is about to appear.
  void viewWillAppear(bool animated) override;

  // The kit's action listener (any thread): a login started on the kit's page is tracked.
  void authPageAction(int type, int code, const std::string& message) override;

 private:
  void authPageOpened(const VeskPlatform::CarrierLoginKit::Result& result);
  void kitLoginFinished(const VeskPlatform::CarrierLoginKit::Result& result);
  void oneLoginResponse(const Result<PassportResponse>& outcome);
  // Pushes `page` on this page's navigation stack without animation; off a stack nothing happens.
  void push(std::shared_ptr<VeskPlatform::UIViewController> page);
};

}  // namespace VeskAPI
