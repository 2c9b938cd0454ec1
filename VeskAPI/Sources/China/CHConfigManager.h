#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "China/CHConfigModel.h"
#include "NetWorking/API/GetConfigResponse.h"
#include "platform/foundation/MainQueue.h"
#include "platform/logging/Logger.h"

namespace VeskAPI {

// Delivers the China flavour's configuration record once per start-up: from the cache file while
// the cached record is fresh, otherwise from the configuration server (conditionally when a cached
// record exists), retrying failed requests after 2, 4, 8, 16 and 32 s and then falling back to the
// cached record of any age. The China start-up owns the one instance, installs `completion` and
// calls prepareRequest() once.
//
// Main thread only: prepareRequest() runs on the start-up's thread, replies and retries arrive as
// main-queue work, and the cache file is read and written synchronously there. A fresh cache is
// delivered before prepareRequest() returns. The cache file is the only state kept between starts.
class CHConfigManager {
 public:
  enum class ConfigError {
    retryMaxLimit,         // "重试次数达到最大值"
    cacheIsNil,            // "缓存不存在"
    infoPlistConfigError,  // "info.plist参数错误，请检查参数配置和发布配置"
    signatureError,        // "签名错误"
    initFailed,            // "初始化失败"
  };
  // The text the game receives as the initialisation failure's message.
  static const char* description(ConfigError error);

  struct ConfigResult {
    std::optional<CHConfigModel> value;
    std::optional<ConfigError> error;
    bool ok() const { return value.has_value(); }
  };
  using Completion = std::function<void(ConfigResult)>;

  CHConfigManager();
  ~CHConfigManager();  // a pending retry or reply is dropped without calling the completion
  CHConfigManager(const CHConfigManager&) = delete;
  CHConfigManager& operator=(const CHConfigManager&) = delete;

  const VeskPlatform::Logger& logger;  // the default category logger
  const int retryStep = 1;             // attempt number increase per retry
  // Installed by the start-up before prepareRequest(); called exactly once per prepareRequest().
  Completion completion;

  // Cache or server; ends with exactly one call of the completion. A server address that
  // InfoPlist::serverUrlAccepted() refuses ends it at once with infoPlistConfigError.
  void prepareRequest();
  // One attempt (retryCount 1 for the first). A plan id that is not a decimal integer can never
  // be sent, so it ends the fetch at once with infoPlistConfigError.
  void requestConfig(std::optional<std::string> lastModified, int retryCount);
  // Completes from a reply whose succeeded() is true (304 or "code" "0").
  void responseHandler(const GetConfigResponse& response);
  // After attempt `retryCount` failed: the next attempt after 2^retryCount s, or the fall-back.
  void retry(std::optional<std::string> lastModified, int retryCount);
  // The cached record of any age, else retryMaxLimit.
  void retryFailed();
  // Writes the record atomically (0600 file in a 0700 folder), with the address of the current
  // configuration server beside it; false when it could not.
  bool saveCache(const CHConfigModel& config);

  // The cache file's path; makes its folder first. Nothing when the folder cannot be made.
  static std::optional<std::string> cacheFileURL();
  // Expiry before now, or "no-cache".
  static bool isCacheExpired(const CHConfigModel& config);
  // now + max-age in ms (saturating at the largest value); 0 without a usable max-age.
  static std::int64_t cacheExpiredTime(const CHConfigModel& config);
  // The record of a full reply with the app-bundle texts; nothing when the reply has no "result".
  static std::optional<CHConfigModel> makeConfigModel(const GetConfigResponse& response,
                                                      const std::string& appId,
                                                      const std::string& planId,
                                                      const std::string& appKey,
                                                      const std::string& appVersion);
  // Wall time as milliseconds since 1970 UTC, rounded half away from zero.
  static std::int64_t now();

 private:
  // The cached record, when the file decodes and belongs to the current app id, app key, plan id
  // and configuration server address (a record for other settings must not be used after an app
  // update or a move to another server).
  std::optional<CHConfigModel> readCache() const;
  std::optional<CHConfigModel> readCacheAt(const std::string& path) const;
  void finish(ConfigResult result);

  // Replies and timers hold a weak reference: after destruction they do nothing.
  std::shared_ptr<CHConfigManager*> self_;
  std::optional<VeskPlatform::MainQueue::TimerId> retryTimer_;
};

}  // namespace VeskAPI
