#include "platform/logging/JSONEscape.h"

#include <cstdint>
#include <cstring>

#include "platform/foundation/JSONText.h"

namespace VeskPlatform::JSONEscape {

namespace {

// True when none of the eight bytes at `p` needs a look: no control character, quotation mark,
// reverse solidus or non-ASCII byte.
bool plainWord(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const std::uint64_t quote = x ^ (kOnes * '"');
  const std::uint64_t reverse = x ^ (kOnes * '\\');
  const std::uint64_t special = (x & kHighs) | ((x - kOnes * 0x20) & ~x & kHighs) |
                                ((quote - kOnes) & ~quote & kHighs) |
                                ((reverse - kOnes) & ~reverse & kHighs);
  return special == 0;
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
  out.push_back('"');
  appendContent(out, text);
  out.push_back('"');
}

void appendContent(std::string& out, std::string_view text) {
  static const char* const kHex = "0123456789abcdef";
  bool utf8Checked = false;
  std::size_t plainFrom = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Eight plain bytes at a time, the usual case of a log line.
    while (i + 8 <= text.size() && plainWord(text.data() + i)) i += 8;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80 && !utf8Checked) {
      // Non-ASCII text: every line must stay valid JSON, so ill-formed UTF-8 becomes U+FFFD.
      // Well-formed text (the usual case) is left where it is.
      utf8Checked = true;
      const std::string_view rest = text.substr(i);
      const std::string valid = JSONText::validUtf8(rest);
      if (valid != rest) {
        out.append(text.substr(plainFrom, i - plainFrom));
        appendContent(out, valid);
        return;
      }
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(plainFrom, i - plainFrom));
    plainFrom = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.substr(plainFrom));
}

}  // namespace VeskPlatform::JSONEscape
