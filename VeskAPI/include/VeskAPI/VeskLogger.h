#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"
#include "VeskAPI/VeskLogCategory.h"
#include "VeskAPI/VeskLoggerOptions.h"
#include "platform/logging/Logger.h"

namespace VeskAPI {

// The four process-wide category loggers and the handler factory behind them.
//
// A category logger is created on its first use (thread-safe, once) and keeps the handler made at
// that moment for the rest of the process: the switches in force then decide for good whether its
// lines reach the game and the log file. Loggers first used before initHandlers() keep the logging
// front end's default handler.
class VESKAPI_EXPORT VeskLogger {
 public:
  VeskLogger() = delete;

  static const VeskPlatform::Logger& defaultLogger();  // "DaduDID.Default"
  static const VeskPlatform::Logger& login();          // "DaduDID.Login"
  static const VeskPlatform::Logger& payment();        // "DaduDID.Payment"
  static const VeskPlatform::Logger& tracking();       // "DaduDID.Tracking"

  // Installs makeHandler as the logging front end's factory. Only the first call in a process has
  // an effect; the start-ups call it every time.
  static void initHandlers();
  // Stores the two switches read by later handler creations. Thread-safe.
  static void updateConfig(bool logCollectEnabled, bool logFileEnabled);
  // The handler of a new logger: the system-log handler, plus the log file when the file switch is
  // on.
  static std::shared_ptr<VeskPlatform::LogHandler> makeHandler(const std::string& label);
  // A snapshot of the process-wide options.
  static VeskLoggerOptions options();
};

// Converts a dictionary (a JSON object) to log metadata: texts unchanged, numbers in decimal,
// Booleans as true/false, nested objects and arrays kept as collections (written in their
// description form, ["key": value, ...] and [a, b]; see VeskPlatform::MetadataValue).
// A null or non-object value gives nothing; an empty object gives empty metadata.
VESKAPI_EXPORT std::optional<VeskPlatform::Metadata> toMetadata(const nlohmann::json& dictionary);

// Logging shorthands used throughout the SDK and its modules. The call site fills in itself:
//   VeskAPI::info(VeskLogger::login(), "login started", {{"type", 2}, {"account", name}});
// `dictionary` is a JSON object of any values (null: no metadata).
VESKAPI_EXPORT void info(const VeskPlatform::Logger& logger, const std::string& message,
                         const nlohmann::json& dictionary = nullptr,
                         const std::optional<std::string>& source = std::nullopt,
                         const char* file = __builtin_FILE(),
                         const char* function = __builtin_FUNCTION(),
                         unsigned line = __builtin_LINE());
VESKAPI_EXPORT void warning(const VeskPlatform::Logger& logger, const std::string& message,
                            const nlohmann::json& dictionary = nullptr,
                            const std::optional<std::string>& source = std::nullopt,
                            const char* file = __builtin_FILE(),
                            const char* function = __builtin_FUNCTION(),
                            unsigned line = __builtin_LINE());
VESKAPI_EXPORT void error(const VeskPlatform::Logger& logger, const std::string& message,
                          const nlohmann::json& dictionary = nullptr,
                          const std::optional<std::string>& source = std::nullopt,
                          const char* file = __builtin_FILE(),
                          const char* function = __builtin_FUNCTION(),
                          unsigned line = __builtin_LINE());

}  // namespace VeskAPI
