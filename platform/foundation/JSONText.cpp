#include "platform/foundation/JSONText.h"

#include <cstring>

namespace VeskPlatform::JSONText {

namespace {

// Whether `text` holds at most `limit` opening brackets, strings included. A text that does
// cannot nest deeper than `limit`, so the common document (a few dozen brackets) skips the
// character-by-character depth scan; memchr runs over the text a word at a time.
bool atMostOpenings(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (const char open : {'{', '['}) {
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
      at = static_cast<const char*>(std::memchr(at, open, static_cast<std::size_t>(end - at)));
      if (!at) break;
      if (++count > limit) return false;
      ++at;
    }
  }
  return true;
}

template <typename Json>
Json parseBounded(std::string_view text) {
  if (!atMostOpenings(text, kMaxDepth) && nestingDepth(text) > kMaxDepth) {
    return Json(nlohmann::json::value_t::discarded);
  }
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

template <typename Json>
std::string dumpReplacing(const Json& value) {
  try {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (...) {  // only allocation can fail here
    return "null";
  }
}

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 with `skip` set to the
// length of the maximal ill-formed subpart to replace.
std::size_t wellFormedLength(std::string_view bytes, std::size_t& skip) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(0);
  skip = 1;
  if (lead < 0x80) return 1;
  std::size_t extra = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= extra; ++k) {
    if (k >= bytes.size()) return 0;
    const unsigned char c = byte(k);
    const bool ok = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
    if (!ok) return 0;
    skip = k + 1;
  }
  return extra + 1;
}

}  // namespace

std::size_t nestingDepth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > limit) return deepest;
        }
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

nlohmann::json parse(std::string_view text) { return parseBounded<nlohmann::json>(text); }

nlohmann::ordered_json parseOrdered(std::string_view text) {
  return parseBounded<nlohmann::ordered_json>(text);
}

std::string dump(const nlohmann::json& value) { return dumpReplacing(value); }
std::string dump(const nlohmann::ordered_json& value) { return dumpReplacing(value); }

std::string validUtf8(std::string_view bytes) {
  std::string out;
  std::size_t copied = 0;  // bytes[0, copied) are already in `out`
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t skip = 1;
    const std::size_t length = wellFormedLength(bytes.substr(i), skip);
    if (length > 0) {
      i += length;
      continue;
    }
    out.append(bytes.substr(copied, i - copied));
    out += "\xEF\xBF\xBD";
    i += skip;
    copied = i;
  }
  if (copied == 0) return std::string(bytes);
  out.append(bytes.substr(copied));
  return out;
}

}  // namespace VeskPlatform::JSONText
