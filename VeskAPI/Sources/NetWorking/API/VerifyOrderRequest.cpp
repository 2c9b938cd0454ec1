/*
 * Turns the order verification record into one flat JSON object. Every field is written without a
 * condition, so the object has the same keys for each order, whatever the fields hold.
 */
#include "VeskAPI/VerifyOrderRequest.h"

namespace VeskAPI {

nlohmann::json VerifyOrderRequest::toJSON() const {
  return {
      {"transactionId", transactionId},
      {"region", region},
      {"deviceBrand", deviceBrand},
      {"deviceModel", deviceModel},
      {"deviceId", deviceId},
      {"channelAppId", channelAppId},
      {"buildNumber", buildNumber},
      {"planId", planId},
      {"uid", uid},
      {"zoneId", zoneId},
      {"channelId", channelId},
      {"serverId", serverId},
      {"roleId", roleId},
      {"productId", productId},
      {"roleName", roleName},
      {"tokenId", tokenId},
      {"qjAppId", qjAppId},
      {"sdkVersion", sdkVersion},
  };
}

}  // namespace VeskAPI
