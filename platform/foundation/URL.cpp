#include "platform/foundation/URL.h"

#include <cctype>
#include <string_view>

namespace VeskPlatform {

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool isUrlChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x80) return false;
  if (std::isalnum(u)) return true;
  // A constant with nothing to destroy: addresses are checked while the process exits too.
  constexpr std::string_view kAllowed = "-._~:/?#[]@!$&'()*+,;=";
  return kAllowed.find(c) != std::string_view::npos;
}

}  // namespace

std::optional<URL> URL::make(const std::string& text) {
  if (text.empty()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
      i += 2;
      continue;
    }
    if (!isUrlChar(c)) return std::nullopt;
  }
  return URL(text);
}

std::string URL::scheme() const {
  const auto colon = text_.find(':');
  if (colon == std::string::npos || colon == 0) return "";
  if (!std::isalpha(static_cast<unsigned char>(text_[0]))) return "";
  std::string s;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(text_[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "";
    s.push_back(static_cast<char>(std::tolower(c)));
  }
  return s;
}

std::string URL::host() const {
  // The host is in the authority, which only "//" right behind the scheme's ":" opens: a "://"
  // further on ("http:/a/://b", "http:/a#://b") is part of the path, query or fragment.
  const auto scheme = this->scheme();
  if (scheme.empty() || text_.compare(scheme.size(), 3, "://") != 0) return "";
  auto rest = text_.substr(scheme.size() + 3);
  const auto end = rest.find_first_of("/?#");
  if (end != std::string::npos) rest = rest.substr(0, end);
  const auto at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest[0] == '[') {
    const auto close = rest.find(']');
    return close == std::string::npos ? "" : rest.substr(0, close + 1);
  }
  const auto colon = rest.find(':');
  return colon == std::string::npos ? rest : rest.substr(0, colon);
}

}  // namespace VeskPlatform
