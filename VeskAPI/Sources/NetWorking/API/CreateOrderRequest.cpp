/*
 * Turns an order request into the flat JSON object that `createOrder` signs and sends. Keys repeat
 * the field names except "ts", which carries `timestamp`.
 */
#include "VeskAPI/CreateOrderRequest.h"

namespace VeskAPI {

nlohmann::json CreateOrderRequest::toJSON() const {
  // Every member is written, empty ones included; dropping empty values is left to the signing
  // step. The order of the rows does not matter, as that step sorts the pairs.
  return {
      {"productName", productName},
      {"totalAmount", totalAmount},
      {"paidAmount", paidAmount},
      {"productQuantity", productQuantity},
      {"productDesc", productDesc},
      {"productUnitPrice", productUnitPrice},
      {"gameTradeNo", gameTradeNo},
      {"gameCallbackUrl", gameCallbackUrl},
      {"roleLevel", roleLevel},
      {"roleVipLevel", roleVipLevel},
      {"qjCustomInfo", qjCustomInfo},
      {"region", region},
      {"currencyName", currencyName},
      {"type", type},
      {"ts", timestamp},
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
