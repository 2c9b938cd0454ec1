#include "platform/logging/JSONEscape.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/foundation/JSONText.h"

namespace VeskPlatform::JSONEscape {

namespace {

#if defined(__SSE2__)
// The bytes looked at in one step.
constexpr std::size_t kBlock = 16;
// True when none of the sixteen bytes at `p` needs a look: no control character, quotation mark,
// reverse solidus or non-ASCII byte. As signed bytes, the non-ASCII ones are negative, so one
// comparison below 0x20 finds them with the control characters.
bool plainBlock(const char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i looked = _mm_or_si128(
      _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)),
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
  return _mm_movemask_epi8(looked) == 0;
}
#else
constexpr std::size_t kBlock = 8;
// The same for the eight bytes at `p`, in one 64-bit word.
bool plainBlock(const char* p) {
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
#endif

// The first byte from `i` on that may need a look, or the end: a block at a time, and the last
// few bytes (fewer than a block) as one block padded with plain bytes, so that plain text, the
// usual case of a log line, is never looked at byte by byte.
std::size_t skipPlain(std::string_view text, std::size_t i) {
  const std::size_t size = text.size();
  while (i + kBlock <= size && plainBlock(text.data() + i)) i += kBlock;
  if (i < size && size - i < kBlock) {
    char tail[kBlock];
    std::memset(tail, 'a', sizeof tail);
    std::memcpy(tail, text.data() + i, size - i);
    if (plainBlock(tail)) return size;
  }
  return i;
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
    i = skipPlain(text, i);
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
