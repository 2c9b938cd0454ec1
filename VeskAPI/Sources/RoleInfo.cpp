/*
 * Fills a role record from a JSON object, one text field per key; a value that is not an object
 * leaves the record untouched.
 */
#include "VeskAPI/RoleInfo.h"

namespace VeskAPI {

RoleInfo::RoleInfo(const nlohmann::json& dict) {
  if (!dict.is_object()) return;
  const auto take = [&dict](const char* key, std::string& field) {
    const auto it = dict.find(key);
    // A number is skipped, not converted: roleLevel sent as 12 leaves the field as it was, while
    // "12" is stored.
    if (it != dict.end() && it->is_string()) field = it->get<std::string>();
  };
  take("uid", uid);
  take("roleId", roleId);
  take("roleLevel", roleLevel);
  take("roleName", roleName);
  take("roleType", roleType);
  take("roleVipLevel", roleVipLevel);
  take("roleFigure", roleFigure);
  take("roleCreateTime", roleCreateTime);
  take("serverId", serverId);
  take("serverName", serverName);
  take("zoneId", zoneId);
  take("zoneName", zoneName);
  take("accountAgeInGame", accountAgeInGame);
  take("ageInGame", ageInGame);
  take("balance", balance);
  take("gender", gender);
  take("partyName", partyName);
  take("ext", ext);
}

}  // namespace VeskAPI
