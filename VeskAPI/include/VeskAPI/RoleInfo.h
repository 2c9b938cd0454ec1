#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The game role the player is playing, as the game describes it to onEnterGame/onCreateRole.
// Shared by reference: the analytics driver keeps the latest one, each event keeps its own.
// Every field is a text, "" when the game did not supply it; nothing is interpreted.
class VESKAPI_EXPORT RoleInfo {
 public:
  RoleInfo() = default;
  // Takes each member named exactly like a field when it is a JSON string; anything else is "".
  explicit RoleInfo(const nlohmann::json& dict);

  std::string uid;
  std::string roleId;
  std::string roleLevel;
  std::string roleName;
  std::string roleType;
  std::string roleVipLevel;
  std::string roleFigure;
  std::string roleCreateTime;
  std::string serverId;
  std::string serverName;
  std::string zoneId;
  std::string zoneName;
  std::string accountAgeInGame;
  std::string ageInGame;
  std::string balance;
  std::string gender;
  std::string partyName;
  std::string ext;
};

}  // namespace VeskAPI
