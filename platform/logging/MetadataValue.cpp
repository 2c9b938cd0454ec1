#include "platform/logging/MetadataValue.h"

namespace VeskPlatform {

namespace {
const nlohmann::json& nullJSON() {
  static const nlohmann::json null;
  return null;
}

std::string compactText(const nlohmann::json& value) {
  // Replace invalid UTF-8 rather than throw: a log line must never fail.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

MetadataValue MetadataValue::collection(nlohmann::json value) {
  if (value.is_string()) return MetadataValue(value.get<std::string>());
  if (!value.is_object() && !value.is_array()) return MetadataValue(compactText(value));
  MetadataValue result;
  result.value_ = std::move(value);
  return result;
}

const nlohmann::json& MetadataValue::collectionValue() const {
  if (const auto* json = std::get_if<nlohmann::json>(&value_)) return *json;
  return nullJSON();
}

std::string MetadataValue::description() const {
  if (const auto* text = std::get_if<std::string>(&value_)) return *text;
  return compactText(std::get<nlohmann::json>(value_));
}

}  // namespace VeskPlatform
