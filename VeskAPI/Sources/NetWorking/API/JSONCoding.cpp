/*
 * Reduces free-form JSON to a small set of value kinds and reads the members of fixed records with
 * strict type checks. The two decode functions call each other for nested containers, and
 * jsonInt64 serves both the dictionary decoder and the reader. The reader reports trouble through
 * a flag that stays set once raised, so a caller can read several members and test failed() once.
 * It keeps only a pointer to the JSON value, which must outlive it.
 */
#include "NetWorking/API/JSONCoding.h"

#include <cmath>
#include <limits>

#include "platform/foundation/NeverDestroyed.h"

namespace VeskAPI {

namespace {
const nlohmann::json& nullValue() {
  static const VeskPlatform::NeverDestroyed<const nlohmann::json> value;  // read during exit too
  return *value;
}
}  // namespace

std::string JSONCodingKeys::description() const {
  std::string text = "JSONCodingKeys(stringValue: \"" + stringValue + "\", intValue: ";
  text += intValue ? std::to_string(*intValue) : std::string("nil");
  return text + ")";
}

std::optional<int64_t> jsonInt64(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::number_integer:
      return value.get<int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      auto u = value.get<uint64_t>();
      // The cast would not keep a value above 2^63 - 1, so 9223372036854775808 is refused here
      // rather than turned negative.
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return static_cast<int64_t>(u);
    }
    case nlohmann::json::value_t::number_float: {
      // A float without a fraction passes: 3.0 gives 3, while 2.5 gives nothing.
      double d = value.get<double>();
      // [-2^63, 2^63): both bounds are exact doubles.
      if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 ||
          d >= 9223372036854775808.0) {
        return std::nullopt;
      }
      return static_cast<int64_t>(d);
    }
    default:
      return std::nullopt;
  }
}

nlohmann::json decodeJSONDictionary(const nlohmann::json& object) {
  nlohmann::json result = nlohmann::json::object();
  if (!object.is_object()) return result;
  for (const auto& [key, value] : object.items()) {
    if (value.is_boolean() || value.is_string()) {
      result[key] = value;
    } else if (value.is_number()) {
      // A number that jsonInt64 refuses falls back to double: 7.0 is stored as the integer 7, 7.5
      // stays 7.5, and 18446744073709551615 becomes a rounded double.
      if (auto integer = jsonInt64(value)) {
        result[key] = *integer;
      } else {
        result[key] = value.get<double>();
      }
    } else if (value.is_object()) {
      result[key] = decodeJSONDictionary(value);
    } else if (value.is_array()) {
      result[key] = decodeJSONArray(value);
    }
    // null: no reading fits, the member is left out.
  }
  return result;
}

nlohmann::json decodeJSONArray(const nlohmann::json& array) {
  nlohmann::json result = nlohmann::json::array();
  if (!array.is_array()) return result;
  for (const auto& element : array) {
    if (element.is_boolean() || element.is_string()) {
      result.push_back(element);
    } else if (element.is_number()) {
      // Integers beyond 2^53 can lose exactness here: 9007199254740993 becomes 9007199254740992,
      // though the same number as an object member stays exact.
      result.push_back(element.get<double>());
    } else if (element.is_object()) {
      result.push_back(decodeJSONDictionary(element));
    } else if (element.is_array()) {
      result.push_back(decodeJSONArray(element));
    }
  }
  return result;
}

std::optional<nlohmann::json> decodeJSONDictionaryIfPresent(const nlohmann::json& container,
                                                            const std::string& key) {
  if (!container.is_object()) throw JSONCodingError("The container is not a JSON object.");
  auto it = container.find(key);
  // Null is tested before the object check, so a null member gives nothing instead of throwing.
  if (it == container.end() || it->is_null()) return std::nullopt;
  if (!it->is_object()) throw JSONCodingError("The member \"" + key + "\" is not a JSON object.");
  return decodeJSONDictionary(*it);
}

// Folding null into missing here gives the typed reads below one rule for both. The pointer aims
// into the caller's JSON, not at a copy.
const nlohmann::json* JSONCodingReader::member(const char* key) const {
  if (!object_) return nullptr;
  auto it = object_->find(key);
  if (it == object_->end() || it->is_null()) return nullptr;
  return &*it;
}

std::string JSONCodingReader::text(const char* key) {
  const auto* value = member(key);
  if (!value || !value->is_string()) {
    failed_ = true;
    // The empty text is only a placeholder; failed() tells it apart from a member that really
    // holds an empty string.
    return {};
  }
  return value->get<std::string>();
}

std::optional<std::string> JSONCodingReader::textIfPresent(const char* key) {
  const auto* value = member(key);
  if (!value) return std::nullopt;
  if (!value->is_string()) {
    failed_ = true;
    return std::nullopt;
  }
  return value->get<std::string>();
}

std::optional<std::string> JSONCodingReader::textIfText(const char* key) const {
  const auto* value = member(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

int64_t JSONCodingReader::integer(const char* key) {
  const auto* value = member(key);
  auto integer = value ? jsonInt64(*value) : std::nullopt;
  if (!integer) {
    failed_ = true;
    return 0;
  }
  return *integer;
}

bool JSONCodingReader::boolean(const char* key) {
  const auto* value = member(key);
  if (!value || !value->is_boolean()) {
    failed_ = true;
    return false;
  }
  return value->get<bool>();
}

std::optional<bool> JSONCodingReader::booleanIfPresent(const char* key) {
  const auto* value = member(key);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) {
    failed_ = true;
    return std::nullopt;
  }
  return value->get<bool>();
}

const nlohmann::json& JSONCodingReader::required(const char* key) {
  const auto* value = member(key);
  if (!value) {
    failed_ = true;
    // The return type is a reference, so the failure path needs a value that outlives the call:
    // the shared static null.
    return nullValue();
  }
  return *value;
}

}  // namespace VeskAPI
