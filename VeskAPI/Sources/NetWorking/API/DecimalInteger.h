#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace VeskAPI {

// A text read as a signed 64-bit decimal integer: an optional leading "+" or "-", then one or more
// ASCII digits and nothing else. Nothing when the text has another form or the value does not fit.
std::optional<std::int64_t> decimalInteger(std::string_view text);

}  // namespace VeskAPI
