#pragma once

#include <optional>
#include <string>
#include <utility>

#include "VeskAPI/UserEvent.h"
#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Posted when the session of a new China registration has been verified.
class VESKAPI_EXPORT RegistSuccessfulEvent : public UserEvent {
 public:
  RegistSuccessfulEvent() = default;
  explicit RegistSuccessfulEvent(std::string accountType) : accountType(std::move(accountType)) {}

  static const char* eventName() { return "RegistSuccessfulEvent"; }
  const char* eventClassName() const override { return eventName(); }

  std::optional<std::string> accountType;  // the current user's account type; absent by default
};

}  // namespace VeskAPI
