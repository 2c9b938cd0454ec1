#pragma once

#include <string>

#include "platform/uikit/UIViewController.h"

namespace VeskAPI {

// The China one-click password-login screen: the first screen of a login after the password of a
// one-click account was reset. Created per login and shown with VeskViewController::present.
// Main thread.
class OneClickPwdLoginController : public VeskPlatform::UIViewController {
 public:
  std::string typeName() const override { return "OneClickPwdLoginController"; }
};

}  // namespace VeskAPI
