#include "Logs/LogText.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace VeskAPI::LogText {

namespace {

constexpr const char* kSecretWords[] = {"token",      "password", "passwd",  "pwd",     "secret",
                                        "key",        "sign",     "code",    "captcha", "cookie",
                                        "credential", "auth",     "session", "ticket",  "dsn"};

nlohmann::json redactedJSON(const nlohmann::json& value) {
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      out[it.key()] = isSecretKey(it.key()) ? nlohmann::json(kRedacted) : redactedJSON(it.value());
    }
    return out;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : value) out.push_back(redactedJSON(element));
    return out;
  }
  return value;
}

}  // namespace

bool isSecretKey(const std::string& key) {
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* word : kSecretWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

VeskPlatform::Metadata redacted(const VeskPlatform::Metadata& metadata) {
  VeskPlatform::Metadata out;
  for (const auto& [key, value] : metadata) {
    if (isSecretKey(key)) {
      out.emplace(key, kRedacted);
    } else if (value.isCollection()) {
      out.emplace(key,
                  VeskPlatform::MetadataValue::collection(redactedJSON(value.collectionValue())));
    } else {
      out.emplace(key, value);
    }
  }
  return out;
}

std::string_view callerFile(std::string_view file) {
  auto slash = file.rfind('/');
  return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

void appendCaller(std::string& out, std::string_view file, unsigned line) {
  out.append(callerFile(file));
  char digits[16];
  char* end = digits + sizeof digits;
  char* at = end;
  do {
    *--at = static_cast<char>('0' + line % 10);
    line /= 10;
  } while (line > 0);
  out.push_back('#');
  out.append(at, static_cast<std::size_t>(end - at));
}

void appendJSONString(std::string& out, std::string_view text) {
  out.push_back('"');
  appendJSONContent(out, text);
  out.push_back('"');
}

void appendJSONContent(std::string& out, std::string_view text) {
  static const char* const kHex = "0123456789abcdef";
  std::size_t plainFrom = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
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

void printDiagnostic(const std::string& text) {
  std::string line = text + "\n";
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(STDOUT_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace VeskAPI::LogText
