#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"
#include "VeskAPI/VeskLogCategory.h"
#include "VeskAPI/VeskLoggerOptions.h"
#include "VeskPlatform/logging/Logger.h"

namespace VeskAPI {

// The four process-wide category loggers and the handler factory behind them.
//
// A category logger is created on its first use (thread-safe, once) and keeps the handler made at
// that moment for the rest of the process: the switches in force then decide for good whether its
// lines reach the game and the log file. Loggers first used before the SDK's start-up set up the
// logging keep the logging front end's default handler.
namespace VeskLogger {

VESKAPI_EXPORT const VeskPlatform::Logger& defaultLogger();  // "DaduDID.Default"
VESKAPI_EXPORT const VeskPlatform::Logger& login();          // "DaduDID.Login"
VESKAPI_EXPORT const VeskPlatform::Logger& payment();        // "DaduDID.Payment"
VESKAPI_EXPORT const VeskPlatform::Logger& tracking();       // "DaduDID.Tracking"

// The handler of a new logger: the system-log handler, plus the log file when the file switch is
// on.
VESKAPI_EXPORT std::shared_ptr<VeskPlatform::LogHandler> makeHandler(const std::string& label);
// A snapshot of the process-wide options.
VESKAPI_EXPORT VeskLoggerOptions options();

// Where all of the SDK's console output goes: the system-log lines of its loggers, of the platform
// layer and of the modules, the lines of loggers made before the start-up, the log file's own
// diagnostics ("filePath exists, filePath: ...", a failed rotation or a log file that cannot be
// made) and the reporting client's lines, one line per write. Standard error by default, never
// standard output, which belongs to the game; nothing of the SDK writes to a console past this
// switch. `descriptor` is an open file descriptor that the game keeps open while the SDK may log;
// a negative one (kNoConsole) drops the lines. Safe from any thread; takes effect from the next
// line. The same descriptor as VeskPlatform::OSLog::setOutputDescriptor.
constexpr int kNoConsole = -1;
VESKAPI_EXPORT void setConsoleOutput(int descriptor);
// The descriptor console lines go to now; kNoConsole when they are dropped.
VESKAPI_EXPORT int consoleOutput();

}  // namespace VeskLogger

// Converts a dictionary (a JSON object) to log metadata: texts unchanged, numbers in decimal,
// Booleans as true/false, nested objects and arrays kept as collections (written in their
// description form, ["key": value, ...] and [a, b]; see VeskPlatform::MetadataValue).
// A null or non-object value gives nothing; an empty object gives empty metadata.
VESKAPI_EXPORT std::optional<VeskPlatform::Metadata> toMetadata(const nlohmann::json& dictionary);

// The message of a logging shorthand: a text, or a function that makes it, called only when the
// record is logged (a level the logger filters out costs nothing):
//   VeskAPI::info(VeskLogger::login(), [&] { return "accounts: " + describe(accounts); });
// A text passed as std::string is used in place, without a copy. It lives only for the call.
class VESKAPI_EXPORT LogMessage {
 public:
  LogMessage(const std::string& text) : text_(&text) {}               // NOLINT: implicit by design
  LogMessage(const char* text) : chars_(text ? text : "") {}          // NOLINT: implicit by design
  LogMessage(std::string_view text) : view_(text), hasView_(true) {}  // NOLINT
  template <typename Make,
            typename = std::enable_if_t<std::is_invocable_r_v<std::string, Make&> &&
                                        !std::is_convertible_v<Make, std::string_view>>>
  LogMessage(Make&& make)  // NOLINT: implicit by design
      : make_(&callMake<std::remove_reference_t<Make>>),
        context_(const_cast<void*>(static_cast<const void*>(&make))) {}

  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  ~LogMessage();

  // The message text; a function is called on the first use only. A text given as characters is
  // copied into a buffer the logging thread keeps between records, not into a new allocation.
  const std::string& text() const;

 private:
  template <typename Make>
  static std::string callMake(void* context) {
    return (*static_cast<Make*>(context))();
  }

  const std::string* text_ = nullptr;
  const char* chars_ = nullptr;
  std::string_view view_;
  bool hasView_ = false;
  std::string (*make_)(void*) = nullptr;
  void* context_ = nullptr;
  mutable std::string built_;
  mutable const std::string* textOut_ = nullptr;  // the text once made: built_ or the buffer
  mutable bool holdsThreadBuffer_ = false;
};

// Logging shorthands used throughout the SDK and its modules. The call site fills in itself:
//   VeskAPI::info(VeskLogger::login(), "login started", {{"type", 2}, {"account", name}});
// `dictionary` is a JSON object of any values (null: no metadata); it is converted, like the
// message made, only when the logger's level admits the record.
VESKAPI_EXPORT void info(const VeskPlatform::Logger& logger, const LogMessage& message,
                         const nlohmann::json& dictionary = nullptr,
                         const std::optional<std::string>& source = std::nullopt,
                         const char* file = __builtin_FILE(),
                         const char* function = __builtin_FUNCTION(),
                         unsigned line = __builtin_LINE());
VESKAPI_EXPORT void warning(const VeskPlatform::Logger& logger, const LogMessage& message,
                            const nlohmann::json& dictionary = nullptr,
                            const std::optional<std::string>& source = std::nullopt,
                            const char* file = __builtin_FILE(),
                            const char* function = __builtin_FUNCTION(),
                            unsigned line = __builtin_LINE());
VESKAPI_EXPORT void error(const VeskPlatform::Logger& logger, const LogMessage& message,
                          const nlohmann::json& dictionary = nullptr,
                          const std::optional<std::string>& source = std::nullopt,
                          const char* file = __builtin_FILE(),
                          const char* function = __builtin_FUNCTION(),
                          unsigned line = __builtin_LINE());

}  // namespace VeskAPI
