#pragma once

#include <string>

#include "China/Controller/BaseController.h"

namespace VeskAPI {

// The registration page, pushed by the login container and the account tab. For now an empty
// page. Main thread only.
class RegistController : public BaseController {
 public:
  std::string typeName() const override { return "RegistController"; }
};

}  // namespace VeskAPI
