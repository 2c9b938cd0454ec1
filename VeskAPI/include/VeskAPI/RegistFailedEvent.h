#pragma once

#include <optional>
#include <string>
#include <utility>

#include "VeskAPI/UserEvent.h"
#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Posted when the session verification of a new China registration has failed.
class VESKAPI_EXPORT RegistFailedEvent : public UserEvent {
 public:
  RegistFailedEvent() = default;
  explicit RegistFailedEvent(std::string accountType) : accountType(std::move(accountType)) {}

  static const char* eventName() { return "RegistFailedEvent"; }
  const char* eventClassName() const override { return eventName(); }

  std::optional<std::string> accountType;  // the current user's account type; absent by default
};

}  // namespace VeskAPI
