#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace VeskReyun {

// The Reyun module's settings, read from the settings object the core starts the module with.
// Each field takes the value of its key only when the key is there with a value of the field's
// JSON type (a text, or a Boolean); otherwise it keeps its default.
class __attribute__((visibility("default"))) ReyunOptions {
 public:
  ReyunOptions() = default;
  explicit ReyunOptions(const nlohmann::json& settings);

  std::string appKey;                  // "app_key": the kit's app key; empty stops the start
  std::string appChannelId;            // "app_channel_id": empty becomes "_default_" at start
  bool enablePaySuccessReport = true;  // "enable_pay_success_report"
};

}  // namespace VeskReyun
