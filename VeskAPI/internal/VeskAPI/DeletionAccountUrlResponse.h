#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The Passport reply of "getDeletionAccountUrl", read by the account-deletion screen. Read-only:
// decoded, never written.
struct DeletionAccountUrlResponse {
  std::int64_t code = 0;  // 1 means success
  std::string msg;
  std::string deletionAccountUrl;  // the current user's account-deletion page

  bool succeeded() const { return code == 1; }

  // All three members required, with their exact JSON types.
  static std::optional<DeletionAccountUrlResponse> fromJSON(const nlohmann::json& json);
};

}  // namespace VeskAPI
