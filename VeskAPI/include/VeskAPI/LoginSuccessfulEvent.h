#pragma once

#include <optional>
#include <string>
#include <utility>

#include "VeskAPI/UserEvent.h"
#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Posted when the session of a China login (not a new registration) has been verified.
class VESKAPI_EXPORT LoginSuccessfulEvent : public UserEvent {
 public:
  LoginSuccessfulEvent() = default;
  explicit LoginSuccessfulEvent(std::string accountType) : accountType(std::move(accountType)) {}

  static const char* eventName() { return "LoginSuccessfulEvent"; }
  const char* eventClassName() const override { return eventName(); }

  std::optional<std::string> accountType;  // the current user's account type; absent by default
};

}  // namespace VeskAPI
