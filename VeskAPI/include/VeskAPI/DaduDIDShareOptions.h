#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "VeskAPI/VeskExport.h"
#include "VeskPlatform/foundation/URL.h"

namespace VeskAPI {

// What the China flavour shares through the system share sheet. `platform` holds any integer the
// game stores; only 1 (`Platform::system`) is supported.
class VESKAPI_EXPORT DaduDIDShareOptions {
 public:
  enum class Platform : std::int64_t { system = 1 };
  // The case of a raw value: `system` for 1, nothing for any other number.
  static std::optional<Platform> platformFromRaw(std::int64_t raw) {
    if (raw == static_cast<std::int64_t>(Platform::system)) return Platform::system;
    return std::nullopt;
  }

  DaduDIDShareOptions(std::int64_t platform, std::optional<std::string> text,
                      std::optional<VeskPlatform::URL> url)
      : platform(platform), text(std::move(text)), url(std::move(url)) {}
  DaduDIDShareOptions(Platform platform, std::optional<std::string> text,
                      std::optional<VeskPlatform::URL> url)
      : DaduDIDShareOptions(static_cast<std::int64_t>(platform), std::move(text), std::move(url)) {}

  std::int64_t platform;
  std::optional<std::string> text;
  std::optional<VeskPlatform::URL> url;
};

}  // namespace VeskAPI
