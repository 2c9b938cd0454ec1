/*
 * Reads three settings by exact key and kind and copies what fits, so the number 12 under "app_id"
 * leaves appId empty instead of becoming "12".
 */
#include "DouyinUOPOptions.h"

namespace VeskDouyinUOP {

DouyinUOPOptions::DouyinUOPOptions(const nlohmann::json& settings) {
  if (!settings.is_object()) return;
  if (auto it = settings.find("app_id"); it != settings.end() && it->is_string())
    appId = it->get<std::string>();
  if (auto it = settings.find("app_name"); it != settings.end() && it->is_string())
    appName = it->get<std::string>();
  if (auto it = settings.find("debug_mode"); it != settings.end() && it->is_boolean())
    debugMode = it->get<bool>();
}

}  // namespace VeskDouyinUOP
