#pragma once

#include <cstdint>
#include <optional>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Share targets handed to the share module.
enum class VeskShareType : std::int64_t { facebook = 1, line = 2 };

// Only 1 and 2 are share types.
VESKAPI_EXPORT std::optional<VeskShareType> veskShareTypeFromRaw(std::int64_t raw);

}  // namespace VeskAPI
