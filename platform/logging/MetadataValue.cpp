/*
 * Holds metadata as plain text or JSON and turns it into log text. collection lets only objects
 * and arrays stay JSON and converts other values to text, so the JSON side of the variant always
 * means a container once set there. appendDescription copies a text directly and hands a container
 * to appendNested, which recurses with the same mask.
 */
#include "platform/logging/MetadataValue.h"

#include "platform/foundation/NeverDestroyed.h"
#include "platform/logging/JSONEscape.h"

namespace VeskPlatform {

namespace {
const nlohmann::json& nullJSON() {
  static const NeverDestroyed<const nlohmann::json> null;  // metadata is written during exit
  return *null;
}

// A scalar's text. Numbers and Booleans cannot fail; a text is never passed here.
std::string scalarText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void appendNested(std::string& out, const nlohmann::json& value, int depth,
                  MetadataValue::KeyMask masked, std::string_view maskText) {
  if (value.is_string()) {
    JSONEscape::appendString(out, value.get_ref<const std::string&>());
    return;
  }
  if (!value.is_object() && !value.is_array()) {
    out.append(scalarText(value));
    return;
  }
  // The outermost container has depth 0, so 32 levels are opened and one at depth 32 becomes
  // "[...]", even when empty, because this test comes first.
  if (depth >= MetadataValue::kMaxDescriptionDepth) {
    out.append("[...]");
    return;
  }
  // An empty array needs no case of its own: the loop below writes nothing and leaves "[]".
  if (value.is_object() && value.empty()) {
    out.append("[:]");
    return;
  }
  out.push_back('[');
  bool first = true;
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!first) out.append(", ");
    first = false;
    if (value.is_object()) {
      JSONEscape::appendString(out, it.key());
      out.append(": ");
      // Tested before recursing, so a masked container is replaced whole and its contents are
      // never visited.
      if (masked && masked(it.key())) {
        JSONEscape::appendString(out, maskText);
        continue;
      }
    }
    appendNested(out, it.value(), depth + 1, masked, maskText);
  }
  out.push_back(']');
}
}  // namespace

MetadataValue MetadataValue::collection(nlohmann::json value) {
  if (value.is_string()) return MetadataValue(value.get<std::string>());
  if (!value.is_object() && !value.is_array()) return MetadataValue(scalarText(value));
  MetadataValue result;
  result.value_ = std::move(value);
  return result;
}

const nlohmann::json& MetadataValue::collectionValue() const {
  // The reference points into this value for a collection and to one shared null for a text, so
  // callers need no null check.
  if (const auto* json = std::get_if<nlohmann::json>(&value_)) return *json;
  return nullJSON();
}

std::string MetadataValue::description() const {
  if (const auto* text = std::get_if<std::string>(&value_)) return *text;
  std::string out;
  appendDescription(out);
  return out;
}

void MetadataValue::appendDescription(std::string& out, KeyMask masked,
                                      std::string_view maskText) const {
  if (const auto* text = std::get_if<std::string>(&value_)) {
    // A top-level text goes out raw; quotes and escapes are added only to texts inside a
    // collection.
    out.append(*text);
    return;
  }
  appendNested(out, std::get<nlohmann::json>(value_), 0, masked, maskText);
}

}  // namespace VeskPlatform
