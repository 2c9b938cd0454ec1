#pragma once

#include <string>

#include "platform/uikit/UIViewController.h"

namespace VeskAPI {

// The China login navigation screen with the account and phone tabs: the first screen of a login
// when one-click login is switched off. Created per login and shown with
// VeskViewController::present. Main thread.
class LoginNaviController : public VeskPlatform::UIViewController {
 public:
  std::string typeName() const override { return "LoginNaviController"; }
};

}  // namespace VeskAPI
