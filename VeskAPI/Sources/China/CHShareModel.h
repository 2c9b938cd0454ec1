#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/URL.h"

namespace VeskAPI {

// What the China flavour shares through the system share sheet, made from the game's
// DaduDIDShareOptions once their platform is known to be supported.
struct CHShareModel {
  enum class Platform : std::int64_t { system = 1 };

  Platform platform = Platform::system;
  std::optional<std::string> text;
  std::optional<VeskPlatform::URL> url;
};

}  // namespace VeskAPI
