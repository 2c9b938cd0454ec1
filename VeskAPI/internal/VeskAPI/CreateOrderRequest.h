#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The server order made before a purchase. Keys are the member names except `timestamp` ("ts");
// amounts are in hundredths of the currency unit.
struct CreateOrderRequest {
  std::string productName;
  int64_t totalAmount = 0;
  int64_t paidAmount = 0;
  int64_t productQuantity = 0;
  std::string productDesc;
  int64_t productUnitPrice = 0;
  std::string gameTradeNo;
  std::string gameCallbackUrl;
  std::string roleLevel;
  std::string roleVipLevel;
  std::string qjCustomInfo;
  std::string region;
  std::string currencyName;
  std::string type;
  std::string timestamp;  // "ts"
  std::string deviceBrand;
  std::string deviceModel;
  std::string deviceId;
  std::string channelAppId;
  std::string buildNumber;
  std::string planId;
  std::string uid;
  std::string zoneId;
  std::string channelId;
  std::string serverId;
  std::string roleId;
  std::string productId;
  std::string roleName;
  std::string tokenId;
  std::string qjAppId;
  std::string sdkVersion;

  // Every member, empty texts included.
  nlohmann::json toJSON() const;
  nlohmann::json toMap() const { return toJSON(); }
};

}  // namespace VeskAPI
