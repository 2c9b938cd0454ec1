#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/Version.h"

namespace VeskAPI {

// The query of the configuration request. Encoded as a JSON object under the wire keys; "sign"
// only once it is set. `lastModified` travels as the "If-Modified-Since" header, never in the
// object (so it is never signed).
struct GetConfigRequest {
  std::string appId;                                     // "app_id"
  std::int64_t planId = 0;                               // "plan_id", a JSON number
  std::string channelId = Version::channelName;          // "channel_id"
  std::string channelVersion = Version::channelVersion;  // "channel_version"
  std::string platform = "ios";                          // "device_platform"
  std::string sdkVersion = Version::SDKVersion;          // "sdk_version"
  std::string appVersion;                                // "app_version"
  std::optional<std::string> sign;                       // "sign"
  std::optional<std::string> lastModified;

  nlohmann::json toJSON() const;
};

}  // namespace VeskAPI
