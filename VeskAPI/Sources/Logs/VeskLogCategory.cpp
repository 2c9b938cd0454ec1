/*
 * Gives each log category its fixed text and finds the category again from that text, comparing
 * with rawValue itself so that the two directions cannot drift apart; matching is exact, case
 * included.
 */
#include "VeskAPI/VeskLogCategory.h"

namespace VeskAPI {

const char* rawValue(VeskLogCategory category) {
  switch (category) {
    case VeskLogCategory::Default:
      return "DaduDID.Default";
    case VeskLogCategory::Login:
      return "DaduDID.Login";
    case VeskLogCategory::Payment:
      return "DaduDID.Payment";
    case VeskLogCategory::Tracking:
      return "DaduDID.Tracking";
  }
  // Reached only by a value that no case names.
  return "";
}

std::optional<VeskLogCategory> veskLogCategoryFromRaw(const std::string& raw) {
  for (auto category : {VeskLogCategory::Default, VeskLogCategory::Login, VeskLogCategory::Payment,
                        VeskLogCategory::Tracking}) {
    if (raw == rawValue(category)) return category;
  }
  return std::nullopt;
}

}  // namespace VeskAPI
