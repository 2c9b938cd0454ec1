/*
 * Builds the JSON object that `cancelOrder` signs; note that `channelName` travels under
 * "channelId".
 */
#include "VeskAPI/CancelOrderRequest.h"

namespace VeskAPI {

nlohmann::json CancelOrderRequest::toJSON() const {
  return {{"qjAppId", qjAppId}, {"tradeNo", tradeNo},       {"exceptionInfo", exceptionInfo},
          {"planId", planId},   {"channelId", channelName}, {"type", type}};
}

}  // namespace VeskAPI
