#pragma once

#include <optional>
#include <string>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// App-bundle settings that identify the app; each raw value is the Info.plist key.
enum class PropertyListKeys {
  daduDIDAppId,
  daduDIDAppKey,
  daduDIDPlanId,
  daduDIDServerUrl,
  daduDIDRegion
};

VESKAPI_EXPORT const char* rawValue(PropertyListKeys key);
// Exact, case-sensitive match of the whole text.
VESKAPI_EXPORT std::optional<PropertyListKeys> propertyListKeysFromRaw(const std::string& raw);

}  // namespace VeskAPI
