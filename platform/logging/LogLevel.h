#pragma once

#include <optional>
#include <string>

namespace VeskPlatform {

// Severity of a log record, lowest first. A handler passes a record on when its own level is at or
// below the record's.
enum class LogLevel { trace, debug, info, notice, warning, error, critical };

// "trace", "debug", "info", "notice", "warning", "error", "critical".
const char* toString(LogLevel level);
std::optional<LogLevel> logLevelFromString(const std::string& text);

}  // namespace VeskPlatform
