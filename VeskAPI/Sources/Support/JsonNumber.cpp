#include "Support/JsonNumber.h"

#include <charconv>
#include <cmath>

namespace VeskAPI {

std::optional<std::string> shortestDouble(double value, bool plain) {
  if (!std::isfinite(value)) return std::nullopt;
  char buffer[512];  // the plain form of the extreme doubles needs up to ~330 characters
  auto result = plain
                    ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                    : std::to_chars(buffer, buffer + sizeof buffer, value);
  if (result.ec != std::errc()) return std::nullopt;
  return std::string(buffer, result.ptr);
}

}  // namespace VeskAPI
