#pragma once

// Set-up shared by the benchmark programs.

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "China/CHConfigManager.h"
#include "NetWorking/API/GetConfigResponse.h"
#include "platform/foundation/FileIO.h"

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

// Runs `work` (writing the app's stores) in a process of its own, as an earlier run of the app
// would have, so that this process reads what it left as a new start reads it: not from what this
// process wrote or read itself. Forked while the I/O thread waits for work, so that the copy finds
// no lock held; returns whether `work` ran to its end.
inline bool asAnEarlierRun(const std::function<void()>& work) {
  VeskPlatform::FileIO::flushPendingSyncs();
  const pid_t child = ::fork();
  if (child == 0) {
    work();
    ::_exit(0);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace VeskBench
