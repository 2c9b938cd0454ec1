#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The store transaction handed to the SDK server for verification and delivery. Keys are the
// member names; every member is written, empty texts included.
struct VerifyOrderRequest {
  std::string transactionId;
  std::string region;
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

  nlohmann::json toJSON() const;
  nlohmann::json toMap() const { return toJSON(); }
};

}  // namespace VeskAPI
