#pragma once

// Set-up shared by the benchmark programs.

#include <string>

#include <nlohmann/json.hpp>

#include "China/CHConfigManager.h"
#include "NetWorking/API/GetConfigResponse.h"

namespace VeskBench {

// Caches the China configuration of `replyBody` for app 1001 / plan 7 / key "appkey-1001", fresh
// for the whole run, under the current app root and main bundle. Returns the cache file's path.
inline std::string writeFreshConfigurationCache(const nlohmann::json& replyBody) {
  auto reply = VeskAPI::GetConfigResponse::decode(replyBody);
  reply->cacheControl = "max-age=315360000";
  reply->lastModified = "Mon, 14 Dec 2026 08:00:00 GMT";
  reply->statusCode = 200;
  auto record =
      VeskAPI::CHConfigManager::makeConfigModel(*reply, "1001", "7", "appkey-1001", "1.4.0");
  VeskAPI::CHConfigManager writer;
  writer.saveCache(*record);
  return *VeskAPI::CHConfigManager::cacheFileURL();
}

}  // namespace VeskBench
