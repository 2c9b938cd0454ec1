#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

// What the partner kits take as an amount of money, for every module that reports payments: a
// finite number, not negative, whose value in hundredths of the currency unit (rounded to the
// nearest) fits a signed 64-bit integer, the widest amount field of any kit. Not-a-number, an
// infinity, a value that overflowed its type and a negative amount are no payment: the modules
// skip such a report with one warning.
namespace VeskPlatform::KitAmount {

// The amount in hundredths of the currency unit, rounded to the nearest (0.53 gives 53); none when
// the amount is not one the kits take.
inline std::optional<std::int64_t> hundredths(double amount) {
  if (!std::isfinite(amount) || amount < 0) return std::nullopt;
  const double value = std::round(amount * 100.0);
  // 2^63 is exact as a double; every double below it fits.
  if (!(value < 9223372036854775808.0)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

inline bool isPayable(double amount) { return hundredths(amount).has_value(); }

}  // namespace VeskPlatform::KitAmount
