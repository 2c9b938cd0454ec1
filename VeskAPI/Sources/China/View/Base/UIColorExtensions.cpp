/*
 * Turns a hex colour string into a UIColor with components from 0 to 1. One leading "#" is dropped
 * and three digits are doubled, so "1af" becomes "11aaff". Another length or a non-hex character
 * gives white with alpha 0, whatever alpha was passed.
 */
#include "VeskAPI/UIColorExtensions.h"

#include <cctype>
#include <cstdint>

namespace VeskAPI {

VeskPlatform::UIColor colorWithHex(const std::string& hex, double alpha) {
  const VeskPlatform::UIColor transparent{1, 1, 1, 0};
  std::string digits = (!hex.empty() && hex.front() == '#') ? hex.substr(1) : hex;
  if (digits.size() == 3)
    digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
  if (digits.size() != 6) return transparent;
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return transparent;
    const int digit = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  // For "FF8000" value is 0xFF8000, which gives 1.0, 128/255 and 0.
  return {((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0,
          alpha};
}

}  // namespace VeskAPI
