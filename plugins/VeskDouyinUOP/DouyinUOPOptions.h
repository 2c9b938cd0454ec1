#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace VeskDouyinUOP {

// The module's settings as the core hands them over. A field takes the entry of its key only when
// the entry is present and of the field's kind (a text for the two names, a Boolean for the debug
// switch); anything else leaves the default. Nothing is converted.
struct DouyinUOPOptions {
  DouyinUOPOptions() = default;
  explicit DouyinUOPOptions(const nlohmann::json& settings);

  std::string appId;       // "app_id"
  std::string appName;     // "app_name"
  bool debugMode = false;  // "debug_mode"
};

}  // namespace VeskDouyinUOP
