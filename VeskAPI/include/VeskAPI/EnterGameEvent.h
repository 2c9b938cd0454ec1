#pragma once

#include <memory>
#include <utility>

#include "VeskAPI/RoleInfo.h"
#include "VeskAPI/UserEvent.h"
#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Posted by both flavours when the game reports that a role entered the game.
class VESKAPI_EXPORT EnterGameEvent : public UserEvent {
 public:
  EnterGameEvent() = default;
  explicit EnterGameEvent(std::shared_ptr<RoleInfo> roleInfo) : roleInfo(std::move(roleInfo)) {}

  static const char* eventName() { return "EnterGameEvent"; }
  const char* eventClassName() const override { return eventName(); }

  std::shared_ptr<RoleInfo> roleInfo;  // the role the game described; null by default
};

}  // namespace VeskAPI
