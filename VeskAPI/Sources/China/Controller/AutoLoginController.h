#pragma once

#include <string>

#include "platform/uikit/UIViewController.h"

namespace VeskAPI {

// The China auto-login screen: verifies the session of a Passport login and completes the login
// with the game. Shown after a successful token login. Main thread.
class AutoLoginController : public VeskPlatform::UIViewController {
 public:
  std::string typeName() const override { return "AutoLoginController"; }
};

}  // namespace VeskAPI
