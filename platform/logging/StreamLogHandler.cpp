#include "platform/logging/StreamLogHandler.h"

#include "platform/logging/OSLog.h"

namespace VeskPlatform {

StreamLogHandler::StreamLogHandler(std::string label) : label_(std::move(label)) {}

void StreamLogHandler::log(LogLevel level, const std::string& message,
                           const std::optional<Metadata>&, std::string_view, std::string_view,
                           std::string_view, unsigned) {
  // On the SDK's console, one write per line so that lines from several threads do not interleave.
  OSLog::print(std::string(toString(level)) + " " + label_ + ": " + message);
}

Metadata StreamLogHandler::metadata() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return metadata_;
}

void StreamLogHandler::setMetadata(Metadata metadata) {
  std::lock_guard<std::mutex> lock(mutex_);
  metadata_ = std::move(metadata);
}

}  // namespace VeskPlatform
