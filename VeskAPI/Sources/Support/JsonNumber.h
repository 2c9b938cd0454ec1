#pragma once

#include <optional>
#include <string>

namespace VeskAPI {

// Shortest text that reads back as the same double, in plain or exponent form, whichever is
// shorter (for JSON texts). Nothing for NaN and infinities.
std::optional<std::string> shortestDouble(double value);

}  // namespace VeskAPI
