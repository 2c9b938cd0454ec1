#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VeskAPI/CryptoAlgorithm.h"
#include "VeskAPI/VeskExport.h"
#include "platform/uikit/AttributedString.h"
#include "platform/uikit/UIColor.h"

namespace VeskAPI {

// Text operations used on the wire and by the screens. Pure; safe on any thread.

// 32 lowercase hexadecimal digits of the MD5 digest of the text's bytes.
std::string md5(const std::string& text);
// HMAC of the text keyed with `key`, lowercase hexadecimal, digestLength(algorithm) bytes.
std::string hmacSha1(const std::string& text, CryptoAlgorithm algorithm, const std::string& key);
// Strict percent-encoding: the text up to its first NUL, every byte other than an ASCII letter or
// digit written as "%" and two upper-case hexadecimal digits.
std::string urlEncode(const std::string& text);
// True when the text holds a tab or a Unicode space separator (line breaks do not count).
bool containsWhitespace(const std::string& text);
// The text parsed as JSON when its top level is an object; nothing otherwise, and nothing for a
// text nested deeper than any real document (the bound of VeskPlatform::JSONText).
std::optional<nlohmann::json> toDict(const std::string& text);
// The text with the first occurrence of each highlight text coloured `color`. A highlight text
// that is empty or does not occur adds nothing.
VeskPlatform::AttributedString addAttribute(const std::string& text,
                                            const std::vector<std::string>& highlightTextArr,
                                            const VeskPlatform::UIColor& color);

}  // namespace VeskAPI
