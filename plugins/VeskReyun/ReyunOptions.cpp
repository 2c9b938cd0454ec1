/*
 * Copies recognised keys out of the settings, testing presence and JSON type before each read, so
 * a mistyped value raises no exception.
 */
#include "VeskReyun/ReyunOptions.h"

namespace VeskReyun {

ReyunOptions::ReyunOptions(const nlohmann::json& settings) {
  // Null, an array or a plain value leaves all defaults standing.
  if (!settings.is_object()) return;
  const auto key = settings.find("app_key");
  if (key != settings.end() && key->is_string()) appKey = key->get<std::string>();
  const auto channel = settings.find("app_channel_id");
  if (channel != settings.end() && channel->is_string()) appChannelId = channel->get<std::string>();
  const auto report = settings.find("enable_pay_success_report");
  if (report != settings.end() && report->is_boolean())
    enablePaySuccessReport = report->get<bool>();
}

}  // namespace VeskReyun
