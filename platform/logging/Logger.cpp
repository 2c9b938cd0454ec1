/*
 * Passes a record to the handler after a level check, inside a LogRecordTime::Scope so that
 * handlers asking for the time during the call share one clock reading. Without a given source,
 * the folder name cut from the call-site path is used. Both constructors leave handler_ non-null,
 * and log relies on that without checking.
 */
#include "platform/logging/Logger.h"

#include <string.h>

#include "platform/logging/LogRecordTime.h"
#include "platform/logging/LoggingSystem.h"
#include "platform/logging/StreamLogHandler.h"

namespace VeskPlatform {

// label_ is declared before handler_ and so initialised first; makeHandler must read the member,
// since the parameter has been moved from.
Logger::Logger(std::string label)
    : label_(std::move(label)), handler_(LoggingSystem::makeHandler(label_)) {}

Logger::Logger(std::string label, std::shared_ptr<LogHandler> handler)
    : label_(std::move(label)), handler_(std::move(handler)) {
  if (!handler_) handler_ = std::make_shared<StreamLogHandler>(label_);
}

void Logger::log(LogLevel level, const std::string& message,
                 const std::optional<Metadata>& metadata, const std::optional<std::string>& source,
                 const char* file, const char* function, unsigned line) const {
  if (!isEnabled(level)) return;
  const LogRecordTime::Scope record;
  const std::string_view fileText = file ? file : "";
  handler_->log(level, message, metadata,
                source ? std::string_view(*source) : currentModule(fileText), fileText,
                function ? function : "", line);
}

namespace {
// The position of the last "/" in the first `size` characters of `text`, or npos. memrchr rather
// than rfind: a call site's file is a long path, looked at on every record.
std::size_t lastSlash(std::string_view text, std::size_t size) {
  const void* found = size == 0 ? nullptr : ::memrchr(text.data(), '/', size);
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text.data())
               : std::string_view::npos;
}
}  // namespace

std::string_view Logger::currentModule(std::string_view file) {
  const std::size_t last = lastSlash(file, file.size());
  // A path such as "/a.cpp" has its only slash at 0, with no folder name before it.
  if (last == std::string_view::npos || last == 0) return {};
  const std::size_t before = lastSlash(file, last);
  // For "src/net/Http.cpp", last is 7 and before is 3, giving "net".
  const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
  return file.substr(start, last - start);
}

}  // namespace VeskPlatform
