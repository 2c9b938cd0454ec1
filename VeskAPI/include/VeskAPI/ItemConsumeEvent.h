#pragma once

#include <string>
#include <utility>

#include "VeskAPI/UserEvent.h"
#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Posted by both flavours when the game reports a paid volume.
class VESKAPI_EXPORT ItemConsumeEvent : public UserEvent {
 public:
  ItemConsumeEvent() = default;
  explicit ItemConsumeEvent(std::string amount) : amount(std::move(amount)) {}

  static const char* eventName() { return "ItemConsumeEvent"; }
  const char* eventClassName() const override { return eventName(); }

  std::string amount;  // the volume text the game reported
};

}  // namespace VeskAPI
