#pragma once

#include <string>

#include "platform/uikit/UIViewController.h"

namespace VeskAPI {

// The China phone-binding screen: shown after a Passport login whose account must bind a phone
// and has none. Created per login and shown with VeskViewController::present. Main thread.
class BindPhoneController : public VeskPlatform::UIViewController {
 public:
  std::string typeName() const override { return "BindPhoneController"; }
};

}  // namespace VeskAPI
