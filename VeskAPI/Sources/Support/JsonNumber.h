#pragma once

#include <optional>
#include <string>

namespace VeskAPI {

// Shortest text that reads back as the same double: "general" picks plain or exponent form (for
// JSON texts), "plain" never uses an exponent (for query values). Nothing for NaN and infinities.
std::optional<std::string> shortestDouble(double value, bool plain);

}  // namespace VeskAPI
