#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform::PropertyList {

// Decodes an XML or binary property list into a JSON value with the types kept apart: texts,
// integers, reals and Booleans map to their JSON kinds; a date becomes {"$date": seconds since
// 1970 UTC} and data becomes {"$data": Base64}, so neither can be mistaken for a text. Nothing for
// a list that cannot be read, holds a zero character in a text or key, or nests arrays and
// dictionaries deeper than JSON texts may (JSONText::kMaxDepth).
VESKPLATFORM_EXPORT std::optional<nlohmann::json> parse(const std::string& bytes);
// Writes a JSON value as an XML property list (texts, numbers, Booleans, arrays, objects; the two
// tagged objects above become a date and data again; a date outside what a list can hold is
// written as the nearest one it can). For a host that lays out bundles.
VESKPLATFORM_EXPORT std::string toXml(const nlohmann::json& value);

}  // namespace VeskPlatform::PropertyList
