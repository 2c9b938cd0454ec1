/*
 * Turns attribution calls into entries of the kit call log, masking addresses before they are
 * recorded. It keeps no state of its own, so the calls need no order among themselves.
 */
#include "platform/kits/BDASignalKit.h"

#include "platform/kits/KitCallLog.h"

namespace VeskPlatform {

namespace {

constexpr const char* kKit = "BDASignal";

// An absent value becomes an explicit null, so the log entry has both option keys whatever the
// launch passed.
nlohmann::json optional(const std::optional<nlohmann::json>& value) {
  return value ? KitCallLog::maskedUrls(*value) : nlohmann::json(nullptr);
}

}  // namespace

void BDASignalKit::enableIdfa(bool enabled) {
  KitCallLog::record(kKit, "enableIdfa", {{"enabled", enabled}});
}

void BDASignalKit::didFinishLaunchingWithOptions(
    const std::optional<nlohmann::json>& launchOptions,
    const std::optional<nlohmann::json>& connectOptions) {
  KitCallLog::record(
      kKit, "didFinishLaunchingWithOptions",
      {{"launchOptions", optional(launchOptions)}, {"connectOptions", optional(connectOptions)}});
}

void BDASignalKit::anylyseDeeplinkClickidWithOpenUrl(const std::string& openUrl) {
  KitCallLog::record(kKit, "anylyseDeeplinkClickidWithOpenUrl",
                     {{"openUrl", KitCallLog::maskedUrl(openUrl)}});
}

}  // namespace VeskPlatform
