#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/kits/VeskKitsExport.h"

namespace VeskPlatform {

// The Reyun attribution kit, headless: class operations only, each written to the kit call log
// under "Reyun"; nothing is sent anywhere. Safe from any thread. The app key is recorded as
// "<set>" (or "" when empty), never in the clear. Parameters the caller leaves absent are recorded
// as null.
class VESKKITS_EXPORT ReyunKit {
 public:
  ReyunKit() = delete;

  static void preInitWithAppKey(const std::string& appKey);
  static void enableAppleSearchAdsAttribution();
  static void initWithAppKey(const std::string& appKey, const std::string& channelId,
                             const std::optional<std::string>& caid1,
                             const std::optional<std::string>& caid2,
                             const std::optional<nlohmann::json>& installParams,
                             const std::optional<nlohmann::json>& startupParams);
  static void registerWithAccountId(const std::string& accountId,
                                    const std::optional<nlohmann::json>& params);
  static void loginWithAccountId(const std::string& accountId,
                                 const std::optional<nlohmann::json>& params);
  static void payment(const std::string& orderId, const std::string& paymentType,
                      const std::string& currencyType, float amount,
                      const std::optional<nlohmann::json>& params);
};

}  // namespace VeskPlatform
