// What a web page hands the SDK and what the SDK writes back into the page. The first byte picks:
//  - even: the bytes are a "vesk" message body (a text): decoding never crashes and gives either a
//    failure or a JSON object;
//  - odd: the bytes are a text the SDK answers the page with: its JavaScript string content has
//    no raw quote, backslash escape gone astray, line break, U+2028/U+2029 or other control
//    character, and reading the literal back gives exactly the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "Common/UI/JSBridgeHandler.h"
#include "Common/UI/JavaScriptText.h"
#include "FuzzApp.h"

namespace {

// The value of a JavaScript string literal's content, for the escapes the writer uses.
bool readLiteral(const std::string& content, std::string& out) {
  for (std::size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    if (c == '\'' || c == '"') return false;  // a quote would end the literal
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == content.size()) return false;
    switch (content[i]) {
      case '\\': out += '\\'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 'u': {
        if (i + 4 >= content.size()) return false;
        const std::string digits = content.substr(i + 1, 4);
        if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
        const unsigned long code = std::strtoul(digits.c_str(), nullptr, 16);
        i += 4;
        if (code < 0x80) {
          out += static_cast<char>(code);
        } else if (code == 0x2028 || code == 0x2029) {
          out += "\xE2\x80";
          out += static_cast<char>(code == 0x2028 ? 0xA8 : 0xA9);
        } else {
          return false;  // the writer escapes nothing else this way
        }
        break;
      }
      default: return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VeskFuzz::setUpApp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(VeskFuzz::asText(data + 1, size - 1));
  if ((data[0] & 1) == 0) {
    const auto decoded = VeskAPI::JSBridgeHandler::decode(nlohmann::json(text));
    if (const auto* message = std::get_if<nlohmann::json>(&decoded)) {
      if (!message->is_object()) std::abort();
    }
    return 0;
  }
  const std::string content = VeskAPI::javaScriptStringContent(text);
  for (std::size_t i = 0; i < content.size(); ++i) {
    const auto c = static_cast<unsigned char>(content[i]);
    if (c < 0x20 || c == 0x7F) std::abort();
    if (c == 0xE2 && i + 2 < content.size() && static_cast<unsigned char>(content[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(content[i + 2]) & 0xFE) == 0xA8) {
      std::abort();
    }
  }
  std::string back;
  if (!readLiteral(content, back) || back != text) std::abort();
  return 0;
}
