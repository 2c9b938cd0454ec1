#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// One value of a log record's metadata: a text, or a nested dictionary or list kept as JSON so that
// handlers can still look inside it (for example to mask secrets) before writing it out.
class VESKPLATFORM_EXPORT MetadataValue {
 public:
  MetadataValue() = default;
  MetadataValue(std::string text) : value_(std::move(text)) {}    // NOLINT: implicit by design
  MetadataValue(const char* text) : value_(std::string(text)) {}  // NOLINT: implicit by design

  // A JSON object or array; any other JSON value is kept as its text form.
  static MetadataValue collection(nlohmann::json value);

  bool isCollection() const { return std::holds_alternative<nlohmann::json>(value_); }
  // The nested value of a collection (null for a text).
  const nlohmann::json& collectionValue() const;
  // Tells, for a key of a nested dictionary, whether its value is written masked.
  using KeyMask = bool (*)(std::string_view key);

  // The text form written into log lines: a text as it is; a collection in its description form,
  // arrays as [1, "a", true] and dictionaries as ["key": value, ...] in ascending key order ([:]
  // when empty), texts inside them as JSON string literals ("a\"b\n"), numbers in decimal,
  // Booleans as true or false, null as null. Collections nested deeper than kMaxDescriptionDepth
  // are written as [...], so that no value makes the walk unbounded.
  std::string description() const;
  // Appends the same text to `out`; inside collections the value of every key for which `masked`
  // is true is written as the quoted `maskText` instead.
  void appendDescription(std::string& out, KeyMask masked = nullptr,
                         std::string_view maskText = {}) const;

  static constexpr int kMaxDescriptionDepth = 32;

  bool operator==(const MetadataValue& other) const { return value_ == other.value_; }
  bool operator!=(const MetadataValue& other) const { return !(*this == other); }

 private:
  std::variant<std::string, nlohmann::json> value_;
};

// Metadata of a record or handler: key text to value, kept in ascending key order.
using Metadata = std::map<std::string, MetadataValue>;

}  // namespace VeskPlatform
