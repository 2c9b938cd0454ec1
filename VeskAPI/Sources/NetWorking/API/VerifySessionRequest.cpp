/*
 * Turns the session verification record into a flat JSON object, in which most keys are fixed and
 * three depend on whether their field is set.
 */
#include "VeskAPI/VerifySessionRequest.h"

namespace VeskAPI {

nlohmann::json VerifySessionRequest::toJSON() const {
  nlohmann::json object{
      {"app_channel_name", appChannelName},
      {"app_id", appID},
      {"auth_token", authToken},
      {"build_number", buildNumber},
      {"client_info", clientInfo},
      {"client_plat", clientPlat},
      {"data_distinct_id", dataDistinctID},
      {"device_id", deviceID},
      {"ext_data", extData},
      {"package_name", packageName},
      {"phone_brand", phoneBrand},
      {"phone_model", phoneModel},
      {"release_version", releaseVersion},
      {"request_timestamp", requestTimestamp},
      {"sdk_version", sdkVersion},
      {"uid", uid},
  };
  // An unset field leaves its key out instead of sending null. The sign is passed on as stored; it
  // is not computed here.
  if (appChannel) object["app_channel"] = *appChannel;
  if (appType) object["app_type"] = *appType;
  if (sign) object["sign"] = *sign;
  return object;
}

}  // namespace VeskAPI
