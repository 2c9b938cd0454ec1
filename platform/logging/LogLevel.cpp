/*
 * Maps levels to names and back, with toString as the single table: the reverse lookup compares
 * the text with each level's name in turn, so a match is exact and case-sensitive.
 */
#include "platform/logging/LogLevel.h"

namespace VeskPlatform {

const char* toString(LogLevel level) {
  switch (level) {
    case LogLevel::trace:
      return "trace";
    case LogLevel::debug:
      return "debug";
    case LogLevel::info:
      return "info";
    case LogLevel::notice:
      return "notice";
    case LogLevel::warning:
      return "warning";
    case LogLevel::error:
      return "error";
    case LogLevel::critical:
      return "critical";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "";
}

std::optional<LogLevel> logLevelFromString(const std::string& text) {
  for (auto level : {LogLevel::trace, LogLevel::debug, LogLevel::info, LogLevel::notice,
                     LogLevel::warning, LogLevel::error, LogLevel::critical}) {
    if (text == toString(level)) return level;
  }
  return std::nullopt;
}

}  // namespace VeskPlatform
