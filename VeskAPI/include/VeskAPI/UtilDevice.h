#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"
#include "platform/foundation/Keychain.h"

namespace VeskAPI::Util {

// Device and application values shared by the servers, analytics and modules.

// The device identifier kept in the keychain (service = bundle identifier, key kDeviceIdentifierID).
// Read on every call; a missing, unreadable or empty item is replaced by the vendor identifier.
VESKAPI_EXPORT std::string deviceID();
// A keychain handle for service = main bundle identifier ("" when none); a new one per use.
VESKAPI_EXPORT VeskPlatform::Keychain keychain();
// Start-up step: the first-activation flag is true only when the identifier item was absent.
VESKAPI_EXPORT void initActiveStatus();
VESKAPI_EXPORT bool isFirstActive();
VESKAPI_EXPORT void setFirstActive(bool value);

VESKAPI_EXPORT std::string getUUID();  // fresh upper-case UUID text
VESKAPI_EXPORT std::string getIDFV();  // the vendor identifier, "" when the platform has none yet
VESKAPI_EXPORT std::string getOSName();     // "macos" on a Mac, else "ios"
VESKAPI_EXPORT std::string getOSVersion();
VESKAPI_EXPORT std::string deviceBrand();   // OS name + "_" + OS version as the device reports them
VESKAPI_EXPORT std::string deviceModel();   // generic model name
VESKAPI_EXPORT std::string getDeviceModelCode();  // hardware model code, "Unknown" when unreadable
VESKAPI_EXPORT std::string getDeviceModel();      // marketing name from the model table
VESKAPI_EXPORT std::string getPrimarySystemLanguage();
VESKAPI_EXPORT std::string getAppDistro();  // "Development", "TestFlight" or "AppStore"
VESKAPI_EXPORT std::string appVersion();    // "CFBundleShortVersionString" or ""
// The configuration file of the app bundle as an object, or nothing.
VESKAPI_EXPORT std::optional<nlohmann::json> getConfigFileDict();
// First URL scheme registered under the URL name `key`.
VESKAPI_EXPORT std::optional<std::string> getSchemeWithKey(const std::string& key);

}  // namespace VeskAPI::Util
