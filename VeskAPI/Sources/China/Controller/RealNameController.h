#pragma once

#include <optional>
#include <string>

#include "China/Controller/BaseController.h"
#include "China/Controller/RegistPara.h"

namespace VeskAPI {

// The China real-name verification screen: shown after a Passport login whose player must pass
// the real-name check, and as the last step of a registration. Created per use and shown with
// VeskViewController::present or pushed by the page before it. Main thread.
class RealNameController : public BaseController {
 public:
  std::string typeName() const override { return "RealNameController"; }

  // Set before the page is shown when it completes a registration: the registration's account,
  // code and password, and the phone number the new account binds (absent when none).
  std::optional<RegistPara> para;
  bool isAccountRegist = false;
  // Set by the one-click login page when the carrier's number has no account yet: the page then
  // registers that number with the real-name data.
  bool isOneClickRegist = false;
  std::optional<std::string> bindPhone;
};

}  // namespace VeskAPI
