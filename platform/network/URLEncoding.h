#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// Form and URL-query encoding of request parameters: "key=value" pairs joined by "&", keys in
// ascending byte order, keys and values percent-encoded. Arrays become "key[]=v" pairs, objects
// "key[sub]=v", Booleans "1"/"0", null an empty value. A non-object gives the empty text.
VESKPLATFORM_EXPORT std::string formEncode(const nlohmann::json& parameters);

// Percent-encodes everything except letters, digits, "-", ".", "_", "~", "/" and "?".
VESKPLATFORM_EXPORT std::string percentEncodeQueryComponent(const std::string& text);

}  // namespace VeskPlatform
