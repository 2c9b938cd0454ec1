#pragma once

#include <string>

#include "platform/uikit/UIViewController.h"

namespace VeskAPI {

// The China real-name verification screen: shown after a Passport login whose player must pass
// the real-name check. Created per login and shown with VeskViewController::present. Main thread.
class RealNameController : public VeskPlatform::UIViewController {
 public:
  std::string typeName() const override { return "RealNameController"; }
};

}  // namespace VeskAPI
