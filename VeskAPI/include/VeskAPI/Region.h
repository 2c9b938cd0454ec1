#pragma once

#include <optional>
#include <string>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The two regional flavours: domestic is the China flavour, oversea the Global one.
enum class Region { domestic, oversea };

VESKAPI_EXPORT const char* rawValue(Region region);
VESKAPI_EXPORT std::optional<Region> regionFromRaw(const std::string& raw);

}  // namespace VeskAPI
