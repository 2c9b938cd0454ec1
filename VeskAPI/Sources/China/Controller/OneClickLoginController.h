#pragma once

#include <string>

#include "platform/kits/CarrierLoginKit.h"
#include "platform/uikit/UIViewController.h"

namespace VeskAPI {

// The China carrier one-click-login screen: the first screen of a login unless one-click login is
// switched off. Created per login and shown with VeskViewController::present. Main thread.
class OneClickLoginController : public VeskPlatform::UIViewController {
 public:
  std::string typeName() const override { return "OneClickLoginController"; }

  // Asks the carrier kit to pre-fetch the device's masked phone number, so the kit's authorisation
  // page opens at once later. The outcome is only logged (a failure also tracked). Callable from
  // any thread: the kit's answer is handled on the main queue.
  static void preGetPhone();

  // A kit result as a JSON text {"code","errorDesc","innerCode","innerDesc","message"} for the
  // failure analytics step; the same entries are logged as a warning. "" when it cannot be written.
  static std::string failedInfo(const VeskPlatform::CarrierLoginKit::Result& result);
};

}  // namespace VeskAPI
