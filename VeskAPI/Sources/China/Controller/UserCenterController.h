#pragma once

#include <string>

#include "platform/uikit/UIViewController.h"

namespace VeskAPI {

// The China user centre (password reset and phone rebinding). Created per call of updateUserInfo
// and shown with VeskViewController::present. Main thread.
class UserCenterController : public VeskPlatform::UIViewController {
 public:
  std::string typeName() const override { return "UserCenterController"; }
};

}  // namespace VeskAPI
