/*
 * Fills the three fields through one helper that turns an unusable entry into an empty text, so a
 * caller needs to test only for empty.
 */
#include "VeskNaverLogin/NaverOptions.h"

namespace VeskNaverLogin {

namespace {
std::string textOf(const nlohmann::json& settings, const char* key) {
  if (!settings.is_object()) return "";
  const auto it = settings.find(key);
  return it != settings.end() && it->is_string() ? it->get<std::string>() : "";
}
}  // namespace

NaverOptions::NaverOptions(const nlohmann::json& settings)
    : appId(textOf(settings, "app_id")),
      appKey(textOf(settings, "app_key")),
      appName(textOf(settings, "app_name")) {}

}  // namespace VeskNaverLogin
