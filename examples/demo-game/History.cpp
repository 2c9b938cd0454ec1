/*
 * Compares JSON trees recursively, so a NaN at any depth matches one in the same place; seenPart
 * uses this to recognise partner calls already printed.
 */
#include "History.h"

#include <cmath>

namespace VeskDemo {

bool sameRecord(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_number_float() && b.is_number_float()) {
    const double x = a.get<double>();
    const double y = b.get<double>();
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  // An integer 1 and a float 1.0 land here, and == finds them equal.
  if (a.type() != b.type()) return a == b;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto other = b.find(it.key());
      if (other == b.end() || !sameRecord(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameRecord);
  }
  return a == b;
}

}  // namespace VeskDemo
