#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace VeskAPI {

// A parameter value as it appears in a canonical query, which is the text the form encoder sends
// for it (VeskPlatform::formValueText): a text unchanged, an integer in decimal, a float in its
// shortest plain decimal form ("3" for 3.0), a Boolean as "1" or "0". Null, arrays, objects and
// non-finite numbers render as the empty text, so their pair is left out.
std::string queryValueText(const nlohmann::json& value);

}  // namespace VeskAPI
