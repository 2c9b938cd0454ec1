/*
 * Flattens a JSON object into ordered pairs of key and text, then joins them as percent-encoded
 * form text. The encoder works on the same list of pairs that callers can get unencoded, so both
 * agree on fields and order. Escaping comes last and so covers the brackets of nested keys:
 * {"a":[1,true]} gives ("a[]", "1") twice, then "a%5B%5D=1&a%5B%5D=1".
 */
#include "platform/network/URLEncoding.h"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

namespace VeskPlatform {

namespace {

bool keptAsIs(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/' || c == '?';
}

// Walks depth first, with the path so far in `key`: {"a":{"b":[2]}} goes through "a" and "a[b]" to
// the pair ("a[b][]", "2"). An empty object or array adds no pair, while null adds one with empty
// text.
void components(const std::string& key, const nlohmann::json& value,
                std::vector<std::pair<std::string, std::string>>& out) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      components(key + "[" + it.key() + "]", it.value(), out);
    }
  } else if (value.is_array()) {
    for (const auto& element : value) components(key + "[]", element, out);
  } else {
    out.emplace_back(key, formValueText(value));
  }
}

}  // namespace

std::string formValueText(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::string:
      return value.get<std::string>();
    case T::boolean:
      return value.get<bool>() ? "1" : "0";
    case T::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case T::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case T::number_float: {
      const double number = value.get<double>();
      // std::to_chars would write these as words such as "inf" or "nan".
      if (!std::isfinite(number)) return {};
      // Shortest digits that read back as the same double, never with an exponent: 6.0 is "6",
      // 1e-7 is "0.0000001". The extreme doubles need about 330 characters.
      char buffer[512];
      const auto written =
          std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
      return written.ec == std::errc() ? std::string(buffer, written.ptr) : std::string();
    }
    default:
      return {};
  }
}

std::string percentEncodeQueryComponent(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The unsigned type keeps both table indexes within 0 to 15 for bytes above 0x7F: 0xE9 becomes
  // "%E9".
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
    // Each pair adds at least "=", so `out` is empty only before the first one.
    if (!out.empty()) out += '&';
    out += percentEncodeQueryComponent(key) + "=" + percentEncodeQueryComponent(value);
  }
  return out;
}

}  // namespace VeskPlatform
