/*
 * Default access to single metadata keys, built on the virtual metadata and setMetadata: a lookup
 * searches a full copy, and a change writes the whole map back.
 */
#include "platform/logging/LogHandler.h"

namespace VeskPlatform {

std::optional<MetadataValue> LogHandler::metadataValue(const std::string& key) const {
  Metadata all = metadata();
  auto it = all.find(key);
  if (it == all.end()) return std::nullopt;
  return it->second;
}

void LogHandler::setMetadataValue(const std::string& key, std::optional<MetadataValue> value) {
  Metadata all = metadata();
  if (value) {
    all[key] = std::move(*value);
  } else {
    all.erase(key);
  }
  setMetadata(std::move(all));
}

}  // namespace VeskPlatform
