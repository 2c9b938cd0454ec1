/*
 * Converts enum values to their stored text or number and back, and builds the key name for the
 * device id. Unknown input comes back as nullopt, so callers decide on the fallback.
 */
#include "VeskAPI/Constants.h"

#include "VeskAPI/PropertyListKeys.h"
#include "VeskAPI/Region.h"
#include "VeskAPI/VeskShareType.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NeverDestroyed.h"

namespace VeskAPI {

// Built once, on the first call: bundle id "com.example.game" gives
// "com.example.game_deviceIdentifierID"; without a bundle id only the suffix remains.
const std::string& kDeviceIdentifierID() {
  // Never destroyed: the device id is read on any thread, also while the process exits.
  static const VeskPlatform::NeverDestroyed<const std::string> key(
      VeskPlatform::Bundle::main()->bundleIdentifier().value_or("") + "_deviceIdentifierID");
  return *key;
}

const char* rawValue(PropertyListKeys key) {
  switch (key) {
    case PropertyListKeys::daduDIDAppId:
      return "DaduDIDAppId";
    case PropertyListKeys::daduDIDAppKey:
      return "DaduDIDAppKey";
    case PropertyListKeys::daduDIDPlanId:
      return "DaduDIDPlanId";
    case PropertyListKeys::daduDIDServerUrl:
      return "DaduDIDServerUrl";
    case PropertyListKeys::daduDIDRegion:
      return "DaduDIDRegion";
  }
  // Reached only by a value outside the listed enumerators.
  return "";
}

std::optional<PropertyListKeys> propertyListKeysFromRaw(const std::string& raw) {
  // A new key must be added to this list as well as to rawValue, or its text is not recognised.
  // The match is case-sensitive.
  for (auto key : {PropertyListKeys::daduDIDAppId, PropertyListKeys::daduDIDAppKey,
                   PropertyListKeys::daduDIDPlanId, PropertyListKeys::daduDIDServerUrl,
                   PropertyListKeys::daduDIDRegion}) {
    if (raw == rawValue(key)) return key;
  }
  return std::nullopt;
}

const char* rawValue(Region region) { return region == Region::domestic ? "domestic" : "oversea"; }

std::optional<Region> regionFromRaw(const std::string& raw) {
  if (raw == "domestic") return Region::domestic;
  if (raw == "oversea") return Region::oversea;
  return std::nullopt;
}

// Compared at full 64-bit width, so 4294967297 is refused rather than wrapping to 1.
std::optional<VeskShareType> veskShareTypeFromRaw(std::int64_t raw) {
  if (raw == 1) return VeskShareType::facebook;
  if (raw == 2) return VeskShareType::line;
  return std::nullopt;
}

}  // namespace VeskAPI
