#pragma once

#include <string>

#include "China/Controller/BaseController.h"

namespace VeskAPI {

// The forgotten-password page, pushed by the account tab. For now an empty page. Main thread only.
class ForgetPwdController : public BaseController {
 public:
  std::string typeName() const override { return "ForgetPwdController"; }
};

}  // namespace VeskAPI
