#pragma once

#include <optional>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// Severity of a log record, lowest first. A handler passes a record on when its own level is at or
// below the record's.
enum class LogLevel { trace, debug, info, notice, warning, error, critical };

// "trace", "debug", "info", "notice", "warning", "error", "critical".
VESKPLATFORM_EXPORT const char* toString(LogLevel level);
VESKPLATFORM_EXPORT std::optional<LogLevel> logLevelFromString(const std::string& text);

}  // namespace VeskPlatform
