#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// Form and URL-query encoding of request parameters: "key=value" pairs joined by "&", keys in
// ascending byte order, keys and values percent-encoded. Arrays become "key[]=v" pairs, objects
// "key[sub]=v", Booleans "1"/"0", null an empty value. A non-object gives the empty text.
VESKPLATFORM_EXPORT std::string formEncode(const nlohmann::json& parameters);

// The fields that formEncode sends, in its order, before percent-encoding: ("key[sub]", "v"),
// ("key[]", "v") for every element, and so on. A non-object gives none.
VESKPLATFORM_EXPORT std::vector<std::pair<std::string, std::string>> formFields(
    const nlohmann::json& parameters);

// Percent-encodes everything except letters, digits, "-", ".", "_", "~", "/" and "?".
VESKPLATFORM_EXPORT std::string percentEncodeQueryComponent(const std::string& text);

}  // namespace VeskPlatform
