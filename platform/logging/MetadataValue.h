#pragma once

#include <map>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace VeskPlatform {

// One value of a log record's metadata: a text, or a nested dictionary or list kept as JSON so that
// handlers can still look inside it (for example to mask secrets) before writing it out.
class MetadataValue {
 public:
  MetadataValue() = default;
  MetadataValue(std::string text) : value_(std::move(text)) {}    // NOLINT: implicit by design
  MetadataValue(const char* text) : value_(std::string(text)) {}  // NOLINT: implicit by design

  // A JSON object or array; any other JSON value is kept as its text form.
  static MetadataValue collection(nlohmann::json value);

  bool isCollection() const { return std::holds_alternative<nlohmann::json>(value_); }
  // The nested value of a collection (null for a text).
  const nlohmann::json& collectionValue() const;
  // The text form written into log lines: the text itself, or the compact JSON text of a
  // collection.
  std::string description() const;

  bool operator==(const MetadataValue& other) const { return value_ == other.value_; }
  bool operator!=(const MetadataValue& other) const { return !(*this == other); }

 private:
  std::variant<std::string, nlohmann::json> value_;
};

// Metadata of a record or handler: key text to value, kept in ascending key order.
using Metadata = std::map<std::string, MetadataValue>;

}  // namespace VeskPlatform
