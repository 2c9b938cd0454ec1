#pragma once

#include <string>
#include <string_view>

namespace VeskAPI {

// `text` written as the inside of a JavaScript string literal in single or double quotes, so that
// the literal evaluates to exactly `text`: backslash and both quotes are escaped, CR and LF as \r
// and \n, the line terminators U+2028 and U+2029 and every other control character (U+0000 to
// U+001F, U+007F) as \uXXXX. Everything else, other UTF-8 sequences included, is kept as it is.
std::string javaScriptStringContent(std::string_view text);

}  // namespace VeskAPI
