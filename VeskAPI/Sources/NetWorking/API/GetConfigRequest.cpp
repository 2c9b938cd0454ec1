/*
 * Encodes the configuration query as a JSON object, signed or not.
 */
#include "NetWorking/API/GetConfigRequest.h"

namespace VeskAPI {

nlohmann::json GetConfigRequest::toJSON() const {
  nlohmann::json object = {{"app_id", appId},
                           {"plan_id", planId},
                           {"channel_id", channelId},
                           {"channel_version", channelVersion},
                           {"device_platform", platform},
                           {"sdk_version", sdkVersion},
                           {"app_version", appVersion}};
  // While unset, the key is missing rather than null, so the same method can give the object to
  // sign and the one to send.
  if (sign) object["sign"] = *sign;
  return object;
}

}  // namespace VeskAPI
