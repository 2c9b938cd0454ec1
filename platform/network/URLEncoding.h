#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// Form and URL-query encoding of request parameters: "key=value" pairs joined by "&", keys in
// ascending byte order, keys and values percent-encoded. Arrays become "key[]=v" pairs, objects
// "key[sub]=v", each value written by formValueText. A non-object gives the empty text.
VESKPLATFORM_EXPORT std::string formEncode(const nlohmann::json& parameters);

// The text a single value is sent as, before percent-encoding; request signatures cover this very
// text: a text unchanged, an integer in decimal, a fraction in its shortest plain decimal form (a
// whole number without fractional part: 6.0 is "6", 1e-7 is "0.0000001"), a Boolean "1" or "0".
// Null, arrays, objects and non-finite numbers give the empty text.
VESKPLATFORM_EXPORT std::string formValueText(const nlohmann::json& value);

// The fields that formEncode sends, in its order, before percent-encoding: ("key[sub]", "v"),
// ("key[]", "v") for every element, and so on. A non-object gives none.
VESKPLATFORM_EXPORT std::vector<std::pair<std::string, std::string>> formFields(
    const nlohmann::json& parameters);

// Percent-encodes everything except letters, digits, "-", ".", "_", "~", "/" and "?".
VESKPLATFORM_EXPORT std::string percentEncodeQueryComponent(const std::string& text);

}  // namespace VeskPlatform
