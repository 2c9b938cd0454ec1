#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The reply of the Passport calls that only report an outcome: an integer code and a message.
struct CodeMessageResponse {
  std::int64_t code = 0;  // 1 means success
  std::string msg;

  bool succeeded() const { return code == 1; }

  // {"code","msg"}.
  nlohmann::json toJSON() const;
  // Both members required: "code" a JSON integer (the text "1" does not do), "msg" a text.
  // Unknown members are ignored; anything but an object gives nothing.
  static std::optional<CodeMessageResponse> fromJSON(const nlohmann::json& json);
};

}  // namespace VeskAPI
