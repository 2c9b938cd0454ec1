/*
 * Turns raw integers into platform or share values only when listed, so platform 4 gives an empty
 * result instead of an invalid enum value.
 */
#include "VeskAPI/DaduDIDPlatformType.h"

namespace VeskAPI {

std::optional<DaduDIDPlatformType> daduDIDPlatformTypeFromRaw(std::int64_t raw) {
  switch (raw) {
    case 1: case 2: case 3: case 5: case 6: case 7: case 23: case 54: case -1:
      return static_cast<DaduDIDPlatformType>(raw);
    default:
      return std::nullopt;
  }
}

std::optional<DaduDIDShareType> daduDIDShareTypeFromRaw(std::int64_t raw) {
  if (raw == 0 || raw == 1) return static_cast<DaduDIDShareType>(raw);
  return std::nullopt;
}

}  // namespace VeskAPI
