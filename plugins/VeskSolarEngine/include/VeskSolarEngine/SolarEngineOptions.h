#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace VeskSolarEngine {

// The SolarEngine module's settings, read from the settings object the core starts the module
// with. Each field takes the value of its key only when the key is there with a value of the
// field's JSON type (a text, or a Boolean); otherwise it keeps its default.
class __attribute__((visibility("default"))) SolarEngineOptions {
 public:
  SolarEngineOptions() = default;
  explicit SolarEngineOptions(const nlohmann::json& settings);

  std::string appKey;                       // "solar_engine_app_key": the kit's app key
  bool enabled = true;                      // "solar_engine_enabled": kept, not read
  bool solarEnginePaySuccessReport = true;  // "solar_engine_pay_success_report"
};

}  // namespace VeskSolarEngine
