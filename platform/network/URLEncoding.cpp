#include "platform/network/URLEncoding.h"

#include <utility>
#include <vector>

namespace VeskPlatform {

namespace {

bool keptAsIs(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/' || c == '?';
}

std::string valueText(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_null()) return "";
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void components(const std::string& key, const nlohmann::json& value,
                std::vector<std::pair<std::string, std::string>>& out) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      components(key + "[" + it.key() + "]", it.value(), out);
    }
  } else if (value.is_array()) {
    for (const auto& element : value) components(key + "[]", element, out);
  } else {
    out.emplace_back(key, valueText(value));
  }
}

}  // namespace

std::string percentEncodeQueryComponent(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (keptAsIs(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> formFields(const nlohmann::json& parameters) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (!parameters.is_object()) return fields;
  // nlohmann objects iterate their keys in ascending byte order.
  for (auto it = parameters.begin(); it != parameters.end(); ++it) {
    components(it.key(), it.value(), fields);
  }
  return fields;
}

std::string formEncode(const nlohmann::json& parameters) {
  std::string out;
  for (const auto& [key, value] : formFields(parameters)) {
    if (!out.empty()) out += '&';
    out += percentEncodeQueryComponent(key) + "=" + percentEncodeQueryComponent(value);
  }
  return out;
}

}  // namespace VeskPlatform
