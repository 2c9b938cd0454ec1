#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/NotificationCenter.h"
#include "platform/kits/UnionPlatformKit.h"

namespace VeskDouyinUOP {

// The module's only contact with the union platform and the tracking permission. It adds the
// constant parts of every report (account type 1, pay channel "Apple"), follows the platform's
// attribution status and lets pay reports through only while that status is 2. Class operations
// only; they report nothing back. Its own diagnostic lines go straight to the system log.
class UOPTrackerOC {
 public:
  using StartCompletion = VeskPlatform::UnionPlatformKit::StartCompletion;

  UOPTrackerOC() = delete;

  // Configures the platform (app id, app name, union mode 1, channel "App Store", debug switch)
  // and starts it; the platform calls `complete` with its error, or none, on a thread of its own.
  static void startAppId(const std::string& appId, const std::string& appName, bool debugMode,
                         const nlohmann::json& launchOptions, StartCompletion complete);
  // The tracking-permission step, then the start above, exactly once per call: on a system of
  // version 14 or later the start is queued on the main queue, after the player's answer when the
  // permission is not yet decided, else at once; on an older system it runs before returning.
  static void requestIDFAPermissionWithAppId(const std::string& appId, const std::string& appName,
                                             bool debugMode, const nlohmann::json& launchOptions,
                                             StartCompletion complete);
  // Follows the platform's attribution-status notification (observed once per process).
  static void registUserAggregationStatusNotification();
  static void getUserAggregationStatusNotification(const VeskPlatform::Notification& notification);

  static void userLogout();
  static void trackLoginRequestWithMethod(const std::string& method);
  // A successful login first makes a user of that id the platform's current user.
  static void trackLoginResultWithMethod(const std::string& method, const std::string& userId,
                                         bool isSuccess);
  static void trackRegisterWithMethod(const std::string& method, const std::string& userId,
                                      bool isSuccess);
  // Pay reports are dropped unless the attribution status is 2. Amounts are in hundredths.
  static void trackPayRequestWithUserId(const std::string& userId, const std::string& contentType,
                                        const std::string& productId,
                                        const std::string& productName, std::uint64_t contentNumber,
                                        const std::string& currency, std::uint64_t totalAmount);
  static void trackPayResultWithUserId(const std::string& userId, const std::string& orderID,
                                       const std::string& merchantId,
                                       const std::string& contentType, const std::string& productId,
                                       const std::string& productName, std::uint64_t contentNumber,
                                       const std::string& currency, std::uint64_t totalAmount,
                                       std::int64_t acturallyAmount, bool isSuccess);

 private:
  // The attribution status last announced (0 until then); written on the platform's thread, read
  // on the reporting threads.
  static std::atomic<std::int64_t> sStatus;
};

}  // namespace VeskDouyinUOP
