#include "platform/logging/Logger.h"

#include "platform/logging/LogRecordTime.h"
#include "platform/logging/LoggingSystem.h"
#include "platform/logging/StreamLogHandler.h"

namespace VeskPlatform {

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

std::string_view Logger::currentModule(std::string_view file) {
  auto last = file.rfind('/');
  if (last == std::string_view::npos || last == 0) return {};
  auto before = file.rfind('/', last - 1);
  std::size_t start = before == std::string_view::npos ? 0 : before + 1;
  return file.substr(start, last - start);
}

}  // namespace VeskPlatform
