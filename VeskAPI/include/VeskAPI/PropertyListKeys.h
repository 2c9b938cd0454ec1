#pragma once

#include <optional>
#include <string>

namespace VeskAPI {

// App-bundle settings that identify the app; each raw value is the Info.plist key.
enum class PropertyListKeys {
  daduDIDAppId,
  daduDIDAppKey,
  daduDIDPlanId,
  daduDIDServerUrl,
  daduDIDRegion
};

const char* rawValue(PropertyListKeys key);
// Exact, case-sensitive match of the whole text.
std::optional<PropertyListKeys> propertyListKeysFromRaw(const std::string& raw);

}  // namespace VeskAPI
