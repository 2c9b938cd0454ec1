#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The question for the server-side switches of one app and game user; sent unsigned as form
// fields.
struct GetParameterGroupRequest {
  std::string passportVersion;  // "sdk_version": the caller's version text
  std::string platform;         // "client_plat"
  std::string appId;            // "app_id": the app's id at the SDK server
  std::string cpUid;            // "cp_uid": the game-side user id

  nlohmann::json toJSON() const;
};

}  // namespace VeskAPI
