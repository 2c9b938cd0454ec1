#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The cancellation of a server order abandoned during a purchase.
struct CancelOrderRequest {
  std::string qjAppId;
  std::string tradeNo;
  std::string exceptionInfo;
  std::string planId;
  std::string channelName;  // "channelId"
  std::string type;

  nlohmann::json toJSON() const;
  nlohmann::json toMap() const { return toJSON(); }
};

}  // namespace VeskAPI
