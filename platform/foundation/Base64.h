#pragma once

#include <optional>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform::Base64 {

// Standard alphabet with "=" padding, no line breaks.
VESKPLATFORM_EXPORT std::string encode(const std::string& bytes);
// Strict decoding: nothing for text that is not whole Base64 groups of the standard alphabet.
VESKPLATFORM_EXPORT std::optional<std::string> decode(const std::string& text);

}  // namespace VeskPlatform::Base64
