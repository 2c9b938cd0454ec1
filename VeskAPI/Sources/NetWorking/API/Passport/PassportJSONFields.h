#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// Exact-type readers and writers shared by the Passport records. A reply member is read only when
// it has the JSON type of its field: integers take a JSON integer that fits a signed 64-bit value,
// texts a JSON string, Booleans only true or false. A missing member and null are the same.
namespace VeskAPI::PassportJSON {

inline bool fits(const nlohmann::json& value, const std::string*) { return value.is_string(); }
inline bool fits(const nlohmann::json& value, const bool*) { return value.is_boolean(); }
inline bool fits(const nlohmann::json& value, const std::int64_t*) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() <=
           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return value.is_number_integer();
}

// A required member: false when it is missing, null or of another type.
template <class T>
bool readRequired(const nlohmann::json& object, const char* key, T& out) {
  auto member = object.find(key);
  if (member == object.end() || member->is_null()) return false;
  if (!fits(*member, static_cast<const T*>(nullptr))) return false;
  out = member->get<T>();
  return true;
}

// An optional member: absent when missing or null; false when present with another type.
template <class T>
bool readOptional(const nlohmann::json& object, const char* key, std::optional<T>& out) {
  out.reset();
  auto member = object.find(key);
  if (member == object.end() || member->is_null()) return true;
  if (!fits(*member, static_cast<const T*>(nullptr))) return false;
  out = member->get<T>();
  return true;
}

// Writes an optional field only when it is present; never null.
template <class T>
void writeOptional(nlohmann::json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

}  // namespace VeskAPI::PassportJSON
