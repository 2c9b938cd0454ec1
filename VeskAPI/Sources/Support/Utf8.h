#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace VeskAPI::Utf8 {

// The Unicode scalars of well-formed UTF-8; nothing for malformed bytes (overlong forms,
// surrogates, values above U+10FFFF, truncated sequences).
std::optional<std::u32string> decode(std::string_view bytes);

}  // namespace VeskAPI::Utf8
