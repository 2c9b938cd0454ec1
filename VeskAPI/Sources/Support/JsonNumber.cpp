#include "Support/JsonNumber.h"

#include <charconv>
#include <cmath>

namespace VeskAPI {

std::optional<std::string> shortestDouble(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  char buffer[32];  // the shortest form of any double needs at most 24 characters
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (result.ec != std::errc()) return std::nullopt;
  return std::string(buffer, result.ptr);
}

}  // namespace VeskAPI
