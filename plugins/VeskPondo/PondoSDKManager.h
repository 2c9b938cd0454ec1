#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "DavarData/QjDataRoleInfo.h"
#include "VeskAPI/EnterGameEvent.h"
#include "VeskAPI/RoleInfo.h"
#include "VeskAPI/RouterManager.h"

namespace VeskPondo {

// The data-reporting module: the host's start of the kind pondo starts the publisher's reporting
// client, and every entry into the game is reported to it as an account login followed by a role
// login. All state is the client's (process-wide); the object the core makes only routes the
// start here.
class PondoSDKManager : public VeskAPI::RouterManager {
 public:
  // The handler of EnterGameEvent: runs synchronously on the posting thread.
  static void onEnterGame(const std::shared_ptr<VeskAPI::EnterGameEvent>& e);
  // A new role record for the client with the 17 fields of the core's role (all "" without one);
  // the role's creation time is not carried.
  static std::shared_ptr<DavarData::QjDataRoleInfo> makeRoleInfo(
      const std::shared_ptr<VeskAPI::RoleInfo>& role);

 protected:
  void handleInitThirdPart(VeskAPI::VeskModuleName kind, const nlohmann::json& settings,
                           const std::string& thinkingDistinctId) override;
};

}  // namespace VeskPondo
