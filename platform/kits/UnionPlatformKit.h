#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/kits/VeskKitsExport.h"
#include "platform/kits/CarrierLoginKit.h"  // KitError

namespace VeskPlatform {

// The union platform's attribution-status notification, posted on the default notification
// centre, and the user-information entry holding the status (an integer).
inline constexpr const char* kOSDKUserAggregationStatusChageNotificationKey =
    "OSDKUserAggregationStatusChageNotification";
inline constexpr const char* kOSDKUserAggregationStatusKey = "OSDKUserAggregationStatus";

// The union platform, headless: its shared configuration, its manager's start, its user manager
// and its tracker. Every call is recorded in the kit call log under "UnionPlatform". A start keeps
// its completion until the host or test answers it with completeStart(), from any thread (the
// completion runs on the answering thread, as the platform calls it on a thread of its choosing).
// The attribution status is announced with postUserAggregationStatus(). Thread-safe.
class VESKKITS_EXPORT UnionPlatformKit {
 public:
  static constexpr const char* kKitName = "UnionPlatform";

  // The shared configuration (UOPConfigManager sharedConfiguration).
  struct Configuration {
    std::string appId;
    std::string appName;
    std::int64_t unionMode = 0;
    std::string channel;
    bool debug = false;
  };
  // Takes the platform's error, or none when the start succeeded.
  using StartCompletion = std::function<void(const std::optional<KitError>& error)>;

  static UnionPlatformKit& shared();

  // Configuration setters, in the platform's names.
  void setAppId(const std::string& appId);
  void setAppName(const std::string& appName);
  void setUnionMode(std::int64_t mode);
  void setChannel(const std::string& channel);
  void setDebug(bool debug);
  Configuration configuration() const;

  // UOPManager sharedManager startConfig:launchOptions:complete: with the shared configuration.
  void startConfig(const nlohmann::json& launchOptions, StartCompletion complete);

  // UOPUserManager sharedManager.
  void logoutUser();
  void setCurrentUser(const std::string& userID);
  std::optional<std::string> currentUserID() const;

  // UOPTracker.
  void trackLoginRequest(std::int64_t accountType, const std::string& method);
  void trackLoginResult(std::int64_t accountType, const std::string& method,
                        const std::string& userID, bool isSuccess);
  void trackRegister(std::int64_t accountType, const std::string& method, const std::string& userID,
                     bool isSuccess);
  void trackPayRequest(std::int64_t accountType, const std::string& userID,
                       const std::string& contentType, const std::string& productID,
                       const std::string& productName, std::uint64_t contentNumber,
                       const std::string& currency, std::uint64_t totalAmount);
  void trackPayResult(std::int64_t accountType, const std::string& userID,
                      const std::string& orderID, const std::string& payChannel,
                      const std::string& merchantID, const std::string& contentType,
                      const std::string& productID, const std::string& productName,
                      std::uint64_t contentNumber, const std::string& currency,
                      std::uint64_t totalAmount, std::int64_t acturallyAmount, bool isSuccess);

  // Host and test side.
  // Answers every start that waits, on the calling thread, in the order they were made; the
  // number answered.
  int completeStart(const std::optional<KitError>& error = std::nullopt);
  int pendingStarts() const;
  // Posts the attribution-status notification on the default notification centre, on the calling
  // thread; `status` absent leaves the entry out of the user information.
  static void postUserAggregationStatus(std::optional<std::int64_t> status);
  void reset();

 private:
  UnionPlatformKit() = default;
  mutable std::mutex mutex_;
  Configuration configuration_;
  std::vector<StartCompletion> pending_;
  std::optional<std::string> currentUser_;
};

}  // namespace VeskPlatform
