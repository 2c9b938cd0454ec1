#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

namespace VeskDemo {

// Where a history `now` goes on from `before`: the number of leading entries of `now` already
// seen. A history keeps only its latest entries, so `now` may have lost some of `before`'s oldest
// ones.
template <typename Entry, typename Same>
std::size_t seenPart(const std::vector<Entry>& before, const std::vector<Entry>& now, Same same) {
  for (std::size_t dropped = 0; dropped < before.size(); ++dropped) {
    const std::size_t kept = before.size() - dropped;
    if (kept > now.size()) continue;
    if (std::equal(before.begin() + static_cast<std::ptrdiff_t>(dropped), before.end(), now.begin(),
                   same)) {
      return kept;
    }
  }
  return 0;
}

// Whether two records (a partner kit's call records) are the same record: equal JSON, where a
// not-a-number equals itself (JSON's == says it never does).
bool sameRecord(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace VeskDemo
