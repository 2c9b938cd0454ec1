#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace VeskPondo {

// The data-reporting module's settings, read from the settings object the host starts the module
// with. The field takes the value of its key only when the key is there with a text value;
// otherwise it keeps its default.
class __attribute__((visibility("default"))) PondoOptions {
 public:
  PondoOptions() = default;
  explicit PondoOptions(const nlohmann::json& settings);

  // "channel_name": the reporting channel; empty lets the client take its app-bundle setting.
  std::string channelName;
};

}  // namespace VeskPondo
