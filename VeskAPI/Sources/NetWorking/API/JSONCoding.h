#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace VeskAPI {

// A member name usable for any JSON object: made from a text (no position) or from an integer
// (the decimal digits as the name, the integer as the position).
struct JSONCodingKeys {
  std::string stringValue;
  std::optional<int64_t> intValue;

  explicit JSONCodingKeys(std::string name) : stringValue(std::move(name)) {}
  explicit JSONCodingKeys(int64_t position)
      : stringValue(std::to_string(position)), intValue(position) {}

  // JSONCodingKeys(stringValue: "name", intValue: nil), the usual printed form of a member key.
  std::string description() const;
  std::string debugDescription() const { return description(); }
};

// Raised when a present member is not the JSON object the reader asked for.
struct JSONCodingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Free-form decoding of reply members whose content is not fixed in advance. The results hold
// only Booleans, texts, signed 64-bit integers, doubles, objects and arrays, never null.

// Every member of a JSON object, in member order: Boolean, text, integer (an integral number
// that fits in 64 signed bits), double (any other number), nested object, nested array. Null
// members are left out. A value that is not an object gives an empty object. Never throws.
nlohmann::json decodeJSONDictionary(const nlohmann::json& object);

// Every element of a JSON array: Boolean, double (every number, integral ones too), text, nested
// object, nested array; null elements are skipped. A value that is not an array gives an empty
// array. Never throws.
nlohmann::json decodeJSONArray(const nlohmann::json& array);

// Nothing when `key` is missing or holds null; the decoded dictionary when it holds an object.
// Throws JSONCodingError when the member is present but not an object (or `container` itself is
// not an object).
std::optional<nlohmann::json> decodeJSONDictionaryIfPresent(const nlohmann::json& container,
                                                            const std::string& key);

// The value as a signed 64-bit integer when it is a JSON number that is integral and fits.
std::optional<int64_t> jsonInt64(const nlohmann::json& value);

// Reads the members of one reply object with their exact JSON types, the way every reply record
// of the SDK server decodes. Any violation sets failed(); the values read after a failure do not
// matter. A value that is not an object fails at once.
class JSONCodingReader {
 public:
  explicit JSONCodingReader(const nlohmann::json& value)
      : object_(value.is_object() ? &value : nullptr), failed_(object_ == nullptr) {}

  bool failed() const { return failed_; }
  void fail() { failed_ = true; }

  // The member, or null when it is missing or holds null.
  const nlohmann::json* member(const char* key) const;

  // Required JSON string.
  std::string text(const char* key);
  // Missing or null: nothing; a JSON string: the text; another kind fails.
  std::optional<std::string> textIfPresent(const char* key);
  // A JSON string: the text; anything else: nothing, without failing.
  std::optional<std::string> textIfText(const char* key) const;
  // Required JSON number that is integral and fits in 64 signed bits.
  int64_t integer(const char* key);
  // Required JSON Boolean.
  bool boolean(const char* key);
  // Missing or null: nothing; a JSON Boolean: the value; another kind fails.
  std::optional<bool> booleanIfPresent(const char* key);
  // Required member of any kind (the nested record decides); missing or null fails.
  const nlohmann::json& required(const char* key);

 private:
  const nlohmann::json* object_;
  bool failed_;
};

}  // namespace VeskAPI
