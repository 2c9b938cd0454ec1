#pragma once

#include <optional>
#include <string>

namespace VeskPlatform::Base64 {

// Standard alphabet with "=" padding, no line breaks.
std::string encode(const std::string& bytes);
// Strict decoding: nothing for text that is not whole Base64 groups of the standard alphabet.
std::optional<std::string> decode(const std::string& text);

}  // namespace VeskPlatform::Base64
