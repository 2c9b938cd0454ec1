/*
 * Turns log calls into records and decides which handlers receive them. A call passes through
 * logWithDictionary, which builds the message text and metadata only when the line will be logged,
 * then hands them to a category logger. Handlers come from makeHandler, which initHandlers
 * registers with the logging system. It copies the shared options under their mutex, so
 * updateConfig reaches only handlers made after it.
 */
#include "VeskAPI/VeskLogger.h"

#include <mutex>

#include "Logs/LogText.h"
#include "VeskAPI/DaduDIDRotationConfig.h"
#include "VeskAPI/FileError.h"
#include "VeskAPI/FileRotationLogHandler.h"
#include "VeskAPI/OSLogHandler.h"
#include "VeskAPI/VeskLoggerSetup.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/logging/LoggingSystem.h"
#include "platform/logging/MultiplexLogHandler.h"
#include "platform/logging/OSLog.h"

namespace VeskAPI {

using VeskPlatform::Logger;
using VeskPlatform::LogLevel;
using VeskPlatform::Metadata;
using VeskPlatform::NeverDestroyed;

namespace {

// Guards every access to optionsSlot(). Being a function-local static, it is ready even when first
// needed during static initialization elsewhere.
std::mutex& optionsMutex() {
  static std::mutex m;
  return m;
}
// Never destroyed: lines are logged on any thread, also while the process exits.
VeskLoggerOptions& optionsSlot() {
  static NeverDestroyed<VeskLoggerOptions> options;
  return *options;
}

// The category loggers are made on first use and never destroyed, so that code running during
// process exit can still log.
const Logger& categoryLogger(VeskLogCategory category) {
  // Each case holds its own static, so asking for one category does not construct the loggers of
  // the others.
  switch (category) {
    case VeskLogCategory::Login: {
      static const NeverDestroyed<const Logger> logger(rawValue(VeskLogCategory::Login));
      return *logger;
    }
    case VeskLogCategory::Payment: {
      static const NeverDestroyed<const Logger> logger(rawValue(VeskLogCategory::Payment));
      return *logger;
    }
    case VeskLogCategory::Tracking: {
      static const NeverDestroyed<const Logger> logger(rawValue(VeskLogCategory::Tracking));
      return *logger;
    }
    // Shares the logger below with any value outside the enumerators, so a caller gets a usable
    // reference whatever it passes.
    case VeskLogCategory::Default:
      break;
  }
  static const NeverDestroyed<const Logger> logger(rawValue(VeskLogCategory::Default));
  return *logger;
}

void logWithDictionary(LogLevel level, const Logger& logger, const LogMessage& message,
                       const nlohmann::json& dictionary, const std::optional<std::string>& source,
                       const char* file, const char* function, unsigned line) {
  // The message is made in this thread's buffer, which the thread's exit may have destroyed.
  if (LogText::threadIsEnding() || !logger.isEnabled(level)) return;
  // The text may live in the thread's buffer, which `message` holds until it is destroyed; the
  // caller's reference keeps it alive throughout this call.
  logger.log(level, message.text(), toMetadata(dictionary), source, file, function, line);
}

}  // namespace

const Logger& VeskLogger::defaultLogger() { return categoryLogger(VeskLogCategory::Default); }
const Logger& VeskLogger::login() { return categoryLogger(VeskLogCategory::Login); }
const Logger& VeskLogger::payment() { return categoryLogger(VeskLogCategory::Payment); }
const Logger& VeskLogger::tracking() { return categoryLogger(VeskLogCategory::Tracking); }

void VeskLogger::initHandlers() {
  LogText::threadIsEnding();  // watches the thread that starts the SDK, the game's main thread
  VeskPlatform::LoggingSystem::bootstrap(&VeskLogger::makeHandler);
}

void VeskLogger::updateConfig(bool logCollectEnabled, bool logFileEnabled) {
  // Both flags change under one lock, so a concurrent options() cannot see one new and one old.
  // The file path and limits stay as they were.
  std::lock_guard<std::mutex> lock(optionsMutex());
  optionsSlot().logCollectEnabled = logCollectEnabled;
  optionsSlot().logFileEnabled = logFileEnabled;
}

VeskLoggerOptions VeskLogger::options() {
  std::lock_guard<std::mutex> lock(optionsMutex());
  return optionsSlot();
}

// The descriptor lives in the platform layer, whose system log, log handlers and the reporting
// client write through it.
void VeskLogger::setConsoleOutput(int descriptor) {
  VeskPlatform::OSLog::setOutputDescriptor(descriptor);
}

int VeskLogger::consoleOutput() { return VeskPlatform::OSLog::outputDescriptor(); }

std::shared_ptr<VeskPlatform::LogHandler> VeskLogger::makeHandler(const std::string& label) {
  // One snapshot for the whole handler, so its flags, path and limits belong together even if
  // updateConfig runs meanwhile.
  const VeskLoggerOptions current = options();
  // Made before the file handler because it is also the fallback when the log file cannot be
  // opened or logging to file is off.
  auto osHandler = std::make_shared<OSLogHandler>(label, Metadata{}, current.logCollectEnabled);
  if (!current.logFileEnabled) return osHandler;
  try {
    auto fileHandler = std::make_shared<FileRotationLogHandler>(
        label, current.logFilePath, "640",
        DaduDIDRotationConfig(current.logMaxFileByteSize, current.logMaxArchivedFilesCount),
        Metadata{});
    return std::make_shared<VeskPlatform::MultiplexLogHandler>(
        std::vector<std::shared_ptr<VeskPlatform::LogHandler>>{osHandler, fileHandler});
  } catch (const FileError& error) {
    // Printed directly rather than logged, since the handler a logger would need is still being
    // made. Only FileError is absorbed here; other exceptions reach the caller.
    LogText::printDiagnostic("Failed to create file rotation handler, reason=" +
                             error.description());
    return osHandler;
  }
}

namespace {

// The logging thread's buffer for message texts given as characters, with whether a message being
// logged holds it (a message logged while another is being handled makes its own copy).
thread_local std::string messageBuffer;
thread_local bool messageBufferHeld = false;

}  // namespace

// Gives the buffer back if this message took it. The flag is per thread, so a message must be
// destroyed on the thread that first called text().
LogMessage::~LogMessage() {
  if (!holdsThreadBuffer_) return;
  // Swapping with an empty string releases the memory, which clear() need not do. After a
  // 100,000-byte message the buffer is freed, as that exceeds 65,536; after a 2,000-byte one it
  // normally stays for reuse.
  if (messageBuffer.capacity() > LogText::kKeptBufferCapacity) std::string().swap(messageBuffer);
  messageBufferHeld = false;
}

// Returns a reference valid as long as the message. The first call that has to build the text
// records its place in textOut_, and later calls return that, so several handlers cost one build.
const std::string& LogMessage::text() const {
  if (text_) return *text_;
  if (textOut_) return *textOut_;
  if (make_) {
    // The result goes to built_, not the thread's buffer, so a message logged from inside make_
    // can still use that buffer.
    built_ = make_(context_);
    textOut_ = &built_;
    return built_;
  }
  std::string* target = &built_;
  // If message A holds the buffer and handling it logs message B, B finds the flag set and writes
  // to its own built_. Without this, B would overwrite the text A's handlers are still reading.
  if (!messageBufferHeld) {
    messageBufferHeld = true;
    holdsThreadBuffer_ = true;
    target = &messageBuffer;
  }
  if (hasView_) {
    target->assign(view_);
  } else {
    // A null pointer gives an empty text, as assigning from null is undefined.
    target->assign(chars_ ? chars_ : "");
  }
  textOut_ = target;
  return *target;
}

std::optional<Metadata> toMetadata(const nlohmann::json& dictionary) {
  // Null, the usual "no dictionary", gives no metadata, while an empty object gives metadata that
  // is present but empty.
  if (!dictionary.is_object()) return std::nullopt;
  Metadata metadata;
  for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
    const nlohmann::json& value = it.value();
    if (value.is_string()) {
      // Taken as plain characters: dump() would add quotes and escapes, turning abc into "abc".
      metadata.emplace(it.key(), value.get<std::string>());
    } else if (value.is_object() || value.is_array()) {
      // Kept as a structure instead of flattened to text, so that secret keys nested inside can
      // still be masked when the value is written.
      metadata.emplace(it.key(), VeskPlatform::MetadataValue::collection(value));
    } else {
      // Numbers in decimal, Booleans as true/false, null as null.
      metadata.emplace(it.key(), value.dump());
    }
  }
  return metadata;
}

// This and the next two functions differ only in the level they pass on.
void info(const Logger& logger, const LogMessage& message, const nlohmann::json& dictionary,
          const std::optional<std::string>& source, const char* file, const char* function,
          unsigned line) {
  logWithDictionary(LogLevel::info, logger, message, dictionary, source, file, function, line);
}

void warning(const Logger& logger, const LogMessage& message, const nlohmann::json& dictionary,
             const std::optional<std::string>& source, const char* file, const char* function,
             unsigned line) {
  logWithDictionary(LogLevel::warning, logger, message, dictionary, source, file, function, line);
}

void error(const Logger& logger, const LogMessage& message, const nlohmann::json& dictionary,
           const std::optional<std::string>& source, const char* file, const char* function,
           unsigned line) {
  logWithDictionary(LogLevel::error, logger, message, dictionary, source, file, function, line);
}

}  // namespace VeskAPI
