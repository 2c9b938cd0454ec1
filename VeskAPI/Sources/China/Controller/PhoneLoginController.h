#pragma once

#include <memory>
#include <string>

#include "China/Controller/AgreementDelegate.h"
#include "China/Controller/BaseController.h"

namespace VeskAPI {

// The phone number and SMS code tab of the login container. For now an empty page: the container
// adds it and switches to it like the account tab. Main thread only.
class PhoneLoginController : public BaseController {
 public:
  std::string typeName() const override { return "PhoneLoginController"; }

  // The login container, whose consent box the tab reads; set by the container.
  std::weak_ptr<AgreementDelegate> delegate;
};

}  // namespace VeskAPI
