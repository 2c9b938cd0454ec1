#pragma once

#include <memory>

#include "DavarData/DavarDataExport.h"
#include "DavarData/TextRecord.h"

namespace DavarData {

// The role a game reports to the reporting client (role login, level-up, missions, function
// codes). Held by std::shared_ptr: the client keeps the last record given to role login or
// level-up, not a copy, so the game's later changes and the account id the client's account login
// writes into `uid` are seen on both sides. Every property is absent until set.
class DAVAR_DATA_EXPORT QjDataRoleInfo {
 public:
  enum Field : std::size_t {
    kUid,
    kRoleId,
    kRoleType,
    kRoleLevel,
    kRoleVipLevel,
    kServerId,
    kZoneId,
    kRoleName,
    kServerName,
    kZoneName,
    kPartyName,
    kGender,
    kBalance,
    kAgeInGame,
    kAccountAgeInGame,
    kRoleFigure,
    kExt,
    kFieldCount
  };

  DAVAR_TEXT_PROPERTY(uid, setUid, kUid)
  DAVAR_TEXT_PROPERTY(roleId, setRoleId, kRoleId)
  DAVAR_TEXT_PROPERTY(roleType, setRoleType, kRoleType)
  DAVAR_TEXT_PROPERTY(roleLevel, setRoleLevel, kRoleLevel)
  DAVAR_TEXT_PROPERTY(roleVipLevel, setRoleVipLevel, kRoleVipLevel)
  DAVAR_TEXT_PROPERTY(serverId, setServerId, kServerId)
  DAVAR_TEXT_PROPERTY(zoneId, setZoneId, kZoneId)
  DAVAR_TEXT_PROPERTY(roleName, setRoleName, kRoleName)
  DAVAR_TEXT_PROPERTY(serverName, setServerName, kServerName)
  DAVAR_TEXT_PROPERTY(zoneName, setZoneName, kZoneName)
  DAVAR_TEXT_PROPERTY(partyName, setPartyName, kPartyName)
  DAVAR_TEXT_PROPERTY(gender, setGender, kGender)
  DAVAR_TEXT_PROPERTY(balance, setBalance, kBalance)
  DAVAR_TEXT_PROPERTY(ageInGame, setAgeInGame, kAgeInGame)
  DAVAR_TEXT_PROPERTY(accountAgeInGame, setAccountAgeInGame, kAccountAgeInGame)
  DAVAR_TEXT_PROPERTY(roleFigure, setRoleFigure, kRoleFigure)
  DAVAR_TEXT_PROPERTY(ext, setExt, kExt)

  // Every property at once, in declaration order (one consistent reading).
  std::array<std::optional<std::string>, kFieldCount> snapshot() const {
    return fields_.snapshot();
  }

 private:
  TextRecord<kFieldCount> fields_;
};

}  // namespace DavarData
