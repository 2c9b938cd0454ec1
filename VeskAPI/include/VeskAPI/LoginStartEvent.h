#pragma once

#include <optional>
#include <string>
#include <utility>

#include "VeskAPI/UserEvent.h"
#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Posted by the China account service when a Passport login or registration has succeeded and the
// user record is updated, before the session is verified.
class VESKAPI_EXPORT LoginStartEvent : public UserEvent {
 public:
  LoginStartEvent() = default;
  explicit LoginStartEvent(std::string accountType) : accountType(std::move(accountType)) {}

  static const char* eventName() { return "LoginStartEvent"; }
  const char* eventClassName() const override { return eventName(); }

  std::optional<std::string> accountType;  // the current user's account type; absent by default
};

}  // namespace VeskAPI
