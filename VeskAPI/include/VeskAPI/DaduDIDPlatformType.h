#pragma once

#include <cstdint>
#include <optional>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Account platforms of the Global flavour; the raw values are what the game sends as "accountType".
enum class DaduDIDPlatformType : std::int64_t {
  GUEST = 1,
  EMAIL = 2,
  FACEBOOK = 3,
  GAMECENTER = 5,
  VARLOSK = 6,
  APPLE = 7,
  LINE = 23,
  NAVER = 54,
  UNDEFINE = -1,
};

// The case for exactly the nine raw values above, nothing for any other number.
VESKAPI_EXPORT std::optional<DaduDIDPlatformType> daduDIDPlatformTypeFromRaw(std::int64_t raw);

// Share kinds of the Global interface (nothing in the SDK reads them).
enum class DaduDIDShareType : std::int64_t { link = 0, image = 1 };
VESKAPI_EXPORT std::optional<DaduDIDShareType> daduDIDShareTypeFromRaw(std::int64_t raw);

// The SDK version text of the Global flavour.
inline constexpr const char* kSDKVersionGB = "2.0";

}  // namespace VeskAPI
