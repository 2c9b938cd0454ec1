#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"
#include "VeskPlatform/foundation/Bundle.h"
#include "VeskPlatform/uikit/UIColor.h"
#include "VeskPlatform/uikit/UIImage.h"

namespace VeskAPI::Util {

// Device and application values shared by the servers, analytics and modules.

// The device identifier kept in the keychain (service = bundle identifier, key
// kDeviceIdentifierID). Read once per process (and app root) and kept from then on; a missing,
// unreadable or empty item is replaced by the vendor identifier, which is kept once it is stored.
VESKAPI_EXPORT std::string deviceID();
// Start-up step: the first-activation flag is true only when the identifier item was absent.
VESKAPI_EXPORT void initActiveStatus();
VESKAPI_EXPORT bool isFirstActive();

VESKAPI_EXPORT std::string getUUID();    // fresh upper-case UUID text
VESKAPI_EXPORT std::string getIDFV();    // the vendor identifier, "" when the platform has none yet
VESKAPI_EXPORT std::string getOSName();  // "macos" on a Mac, else "ios"
VESKAPI_EXPORT std::string getOSVersion();
VESKAPI_EXPORT std::string deviceBrand();  // OS name + "_" + OS version as the device reports them
VESKAPI_EXPORT std::string deviceModel();  // generic model name
VESKAPI_EXPORT std::string getDeviceModelCode();  // hardware model code, "Unknown" when unreadable
VESKAPI_EXPORT std::string getDeviceModel();      // marketing name from the model table
// Language code of the first preferred language ("zh" for "zh-Hans-CN"); "zh" when there is none.
VESKAPI_EXPORT std::string getPrimarySystemLanguage();
// "Development" (profile allowing a debugger, or no store receipt), "TestFlight" (sandbox receipt)
// or "AppStore".
VESKAPI_EXPORT std::string getAppDistro();
VESKAPI_EXPORT std::string appVersion();  // "CFBundleShortVersionString" or ""

// The resource bundle `name` inside one of the app's frameworks, or nullptr. The first bundle found
// is kept for the process and returned for every later call. Names holding "/" or ".." are refused.
VESKAPI_EXPORT std::shared_ptr<VeskPlatform::Bundle> getBundleInFramwork(const std::string& name);
// The PNG image `imageName` (without extension) of that bundle, or nothing.
VESKAPI_EXPORT std::optional<VeskPlatform::UIImage> getImage(const std::string& bundleName,
                                                             const std::string& imageName);
// The resource folder of "DaduDIDResource.bundle", or nothing when no framework holds it.
// Both arguments are ignored.
VESKAPI_EXPORT std::optional<std::string> getFilePath(const std::string& name,
                                                      const std::string& type);
// A 1 by 1 point image filled with `color`.
VESKAPI_EXPORT VeskPlatform::UIImage creatImageWithColor(const VeskPlatform::UIColor& color);

// The configuration file of the app bundle as an object, or nothing.
VESKAPI_EXPORT std::optional<nlohmann::json> getConfigFileDict();
// First URL scheme registered under the URL name `key`.
VESKAPI_EXPORT std::optional<std::string> getSchemeWithKey(const std::string& key);

}  // namespace VeskAPI::Util
