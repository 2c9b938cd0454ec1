/*
 * Reads the app bundle's settings and checks them for start-up. The getters go through textOr,
 * which looks the key up again on each call, so no value is cached here. The checks differ in how
 * they report: validate throws, serverUrlAccepted logs an error and returns false, and
 * warnIfRegionUnknown only logs.
 */
#include "Support/InfoPlist.h"

#include <atomic>

#include "VeskAPI/Region.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ServerAddress.h"

namespace VeskAPI {

namespace {
// The fallback replaces an absent text only; an empty text that infoText returns is passed on as
// it is.
std::string textOr(const std::string& key, const std::string& fallback) {
  return VeskPlatform::Bundle::main()->infoText(key).value_or(fallback);
}
}  // namespace

// The base class is initialised before key_, so the message is built while key still holds its
// text.
InfoPlist::PlistError::PlistError(std::string key)
    : std::runtime_error("Please set " + key + " in info.plst."), key_(std::move(key)) {}

std::string InfoPlist::value(const std::string& key) { return textOr(key, ""); }
std::string InfoPlist::appId() { return value("DaduDIDAppId"); }
std::string InfoPlist::appKey() { return value("DaduDIDAppKey"); }
std::string InfoPlist::planId() { return value("DaduDIDPlanId"); }

std::string InfoPlist::serverUrl() {
  std::string url = textOr("DaduDIDServerUrl", defaultServerUrl);
  // A setting that already ends in "/" is joined as it is, so paths never follow a "//".
  if (url.empty() || url.back() != '/') url += "/";
  return url;
}

std::string InfoPlist::region() { return textOr("DaduDIDRegion", "domestic"); }

void InfoPlist::warnIfRegionUnknown() {
  const auto text = VeskPlatform::Bundle::main()->infoText("DaduDIDRegion");
  if (!text || regionFromRaw(*text)) return;  // absent (China) or a region's name
  static std::atomic<bool> warned{false};
  // exchange returns the earlier value, so of several threads arriving together only one logs.
  if (warned.exchange(true)) return;
  warning(VeskLogger::defaultLogger(),
          "DaduDIDRegion is not a region name; the Global flavour starts. Only \"domestic\" "
          "selects the China flavour");
}

bool InfoPlist::serverUrlAccepted() {
  if (VeskPlatform::ServerAddress::isAccepted(serverUrl())) return true;
  error(VeskLogger::defaultLogger(),
        "DaduDIDServerUrl refused: the SDK's server must be https (plain http only to this "
        "device's loopback address)");
  return false;
}

std::string InfoPlist::bundleIdentifier() { return textOr("CFBundleIdentifier", "Unknown"); }
std::string InfoPlist::appVersion() { return textOr("CFBundleShortVersionString", "Unknown"); }

void InfoPlist::validate() {
  // An absent key counts as empty, because value() falls back to "".
  for (const char* key : {"DaduDIDAppId", "DaduDIDAppKey", "DaduDIDPlanId"}) {
    if (value(key).empty()) throw PlistError(key);
  }
}

}  // namespace VeskAPI
