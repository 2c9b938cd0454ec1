#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI::Util {

// The full, signed address of a Passport GET request: `path` (such as "loginCaptcha") and the
// request's parameters. Adds appId, version and deviceId, encrypts the personal fields with the
// Passport public key, and signs the canonical query with the Passport app key.
// Gives nothing, so that nothing is sent, when no configuration record is loaded or a personal
// field cannot be encrypted. Empty personal fields are left out of the query.
std::optional<std::string> passportURL(const std::string& path, nlohmann::json params);

}  // namespace VeskAPI::Util
