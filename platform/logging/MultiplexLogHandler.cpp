/*
 * Fans calls out to several handlers, in list order and on the calling thread. The level it
 * reports is the lowest of theirs, so a record wanted by at least one gets through, and log then
 * filters again for each handler. It stores no metadata or level itself: reads combine what the
 * handlers hold, and writes go to all of them.
 */
#include "platform/logging/MultiplexLogHandler.h"

#include <algorithm>

namespace VeskPlatform {

MultiplexLogHandler::MultiplexLogHandler(std::vector<std::shared_ptr<LogHandler>> handlers)
    : handlers_([&] {
        // Null entries are dropped once here, since the other methods dereference every handler
        // unchecked.
        handlers.erase(std::remove(handlers.begin(), handlers.end(), nullptr), handlers.end());
        return std::move(handlers);
      }()) {}

void MultiplexLogHandler::log(LogLevel level, const std::string& message,
                              const std::optional<Metadata>& metadata, std::string_view source,
                              std::string_view file, std::string_view function, unsigned line) {
  for (const auto& handler : handlers_) {
    // With handlers at debug and error, an info record reaches only the first.
    if (handler->logLevel() <= level) {
      handler->log(level, message, metadata, source, file, function, line);
    }
  }
}

Metadata MultiplexLogHandler::metadata() const {
  Metadata merged;
  for (const auto& handler : handlers_) {
    // When handlers share a key, the later one's value wins.
    for (auto& [key, value] : handler->metadata()) merged[key] = value;
  }
  return merged;
}

void MultiplexLogHandler::setMetadata(Metadata metadata) {
  for (const auto& handler : handlers_) handler->setMetadata(metadata);
}

void MultiplexLogHandler::setMetadataValue(const std::string& key,
                                           std::optional<MetadataValue> value) {
  for (const auto& handler : handlers_) handler->setMetadataValue(key, value);
}

LogLevel MultiplexLogHandler::logLevel() const {
  // Without handlers the level stays critical.
  LogLevel lowest = LogLevel::critical;
  for (const auto& handler : handlers_) lowest = std::min(lowest, handler->logLevel());
  return lowest;
}

void MultiplexLogHandler::setLogLevel(LogLevel level) {
  for (const auto& handler : handlers_) handler->setLogLevel(level);
}

}  // namespace VeskPlatform
