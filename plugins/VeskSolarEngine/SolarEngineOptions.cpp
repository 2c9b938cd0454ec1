/*
 * Fills the options from JSON, checking each value's type before converting it, so a wrong type
 * never throws and costs only its own field.
 */
#include "VeskSolarEngine/SolarEngineOptions.h"

namespace VeskSolarEngine {

SolarEngineOptions::SolarEngineOptions(const nlohmann::json& settings) {
  if (!settings.is_object()) return;
  const auto text = settings.find("solar_engine_app_key");
  if (text != settings.end() && text->is_string()) appKey = text->get<std::string>();
  const auto on = settings.find("solar_engine_enabled");
  if (on != settings.end() && on->is_boolean()) enabled = on->get<bool>();
  const auto report = settings.find("solar_engine_pay_success_report");
  // The number 0 or the text "false" leaves reporting on.
  if (report != settings.end() && report->is_boolean()) {
    solarEnginePaySuccessReport = report->get<bool>();
  }
}

}  // namespace VeskSolarEngine
