#pragma once

#include <string>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Name of the Global flavour's configuration file in the app bundle.
inline constexpr const char* kConfigFileName = "dadudid_config.json";
// File name of the cached remote configuration.
inline constexpr const char* cacheConfigFileName = "dadudidConfig.json";
// Reverse-domain name of the SDK: folder of the cached configuration, prefix of user-defaults keys.
inline constexpr const char* sdkDomain = "com.zorvit.dadudid";

// Settings keys that the core shares with the plug-in modules.
struct VESKAPI_EXPORT PARAMETERKEY {
  // User-defaults key of the Boolean that turns the BDASignal module on (written by the China
  // start-up from its configuration, read by the module).
  static constexpr const char* bdaEnabled = "com.zorvit.dadudid.bda_enabled";
};

// Keychain key of the device identifier: the main bundle's identifier + "_deviceIdentifierID",
// computed once per process.
VESKAPI_EXPORT const std::string& kDeviceIdentifierID();

}  // namespace VeskAPI
