#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/kits/VeskKitsExport.h"

namespace VeskPlatform {

// The click-id attribution framework for advertising campaigns, headless: class operations only,
// each written to the kit call log under "BDASignal"; nothing is sent anywhere. Safe from any
// thread.
class VESKKITS_EXPORT BDASignalKit {
 public:
  BDASignalKit() = delete;

  // Whether the framework may use the advertising identifier.
  static void enableIdfa(bool enabled);
  // The application's launch; absent options are recorded as null, addresses in them masked.
  static void didFinishLaunchingWithOptions(const std::optional<nlohmann::json>& launchOptions,
                                            const std::optional<nlohmann::json>& connectOptions);
  // An address the application was opened with, as its absolute text (recorded with its query
  // values masked: it carries click ids, and the return addresses of logins their codes).
  static void anylyseDeeplinkClickidWithOpenUrl(const std::string& openUrl);
};

}  // namespace VeskPlatform
