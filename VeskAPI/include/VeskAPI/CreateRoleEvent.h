#pragma once

#include <memory>
#include <utility>

#include "VeskAPI/RoleInfo.h"
#include "VeskAPI/UserEvent.h"
#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Posted by both flavours when the game reports a new role.
class VESKAPI_EXPORT CreateRoleEvent : public UserEvent {
 public:
  CreateRoleEvent() = default;
  explicit CreateRoleEvent(std::shared_ptr<RoleInfo> roleInfo) : roleInfo(std::move(roleInfo)) {}

  static const char* eventName() { return "CreateRoleEvent"; }
  const char* eventClassName() const override { return eventName(); }

  std::shared_ptr<RoleInfo> roleInfo;  // the role the game described; null by default
};

}  // namespace VeskAPI
