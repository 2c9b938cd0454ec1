#pragma once

#include <locale.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace VeskPlatform::NumberText {

// A text read as a floating-point number the way the system's number initialisers read it: the
// number syntax of the POSIX locale whatever the process's locale (an optional sign, then decimal
// digits with an optional point and exponent, a hexadecimal floating-point form, or the words for
// infinity and not-a-number in any letter case), and the number must take up the whole text. An
// empty text, a text that begins with white space and a text with characters left over give
// nothing. A value beyond the type's range gives an infinity or zero, as the parser rounds it.
template <class T>
std::optional<T> parse(const std::string& text) {
  static_assert(std::is_same_v<T, double> || std::is_same_v<T, float>, "double or float");
  if (text.empty()) return std::nullopt;
  if (std::string_view(" \t\n\v\f\r").find(text.front()) != std::string_view::npos) {
    return std::nullopt;
  }
  // Made once, never freed: the parse may run on any thread until the process ends.
  static const locale_t posix = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (posix == static_cast<locale_t>(nullptr)) return std::nullopt;
  const char* begin = text.c_str();
  char* end = nullptr;
  T value;
  if constexpr (std::is_same_v<T, double>) {
    value = strtod_l(begin, &end, posix);
  } else {
    value = strtof_l(begin, &end, posix);
  }
  // A NUL inside the text stops the parser early and so counts as characters left over.
  if (end != begin + text.size()) return std::nullopt;
  return value;
}

}  // namespace VeskPlatform::NumberText
