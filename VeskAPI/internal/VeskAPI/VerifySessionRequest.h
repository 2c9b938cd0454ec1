#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The session verification sent to the SDK server after a Passport login. The caller fills it with
// `sign` absent, signs Util::getSignStringWithDict(request) and stores the result in `sign`.
struct VerifySessionRequest {
  std::optional<std::string> appChannel;  // "app_channel"
  std::string appChannelName;             // "app_channel_name"
  std::string appID;                      // "app_id"
  std::optional<std::string> appType;     // "app_type"
  std::string authToken;                  // "auth_token"
  std::string buildNumber;                // "build_number"
  std::string clientInfo;                 // "client_info"
  std::string clientPlat;                 // "client_plat"
  std::string dataDistinctID;             // "data_distinct_id"
  std::string deviceID;                   // "device_id"
  std::string extData;                    // "ext_data"
  std::string packageName;                // "package_name"
  std::string phoneBrand;                 // "phone_brand"
  std::string phoneModel;                 // "phone_model"
  std::string releaseVersion;             // "release_version"
  std::string requestTimestamp;           // "request_timestamp"
  std::string sdkVersion;                 // "sdk_version"
  std::string uid;                        // "uid"
  std::optional<std::string> sign;        // "sign"

  // Snake-case keys; absent optional members are left out, present texts are written even when
  // empty.
  nlohmann::json toJSON() const;
};

}  // namespace VeskAPI
