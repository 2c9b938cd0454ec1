#pragma once

#include <atomic>
#include <mutex>

#include "VeskPlatform/VeskPlatformExport.h"
#include "platform/logging/LogHandler.h"

namespace VeskPlatform {

// The handler of loggers made before the logging system is bootstrapped: one plain line per record
// on the SDK's console (OSLog's output, standard error by default), "<level> <label>: <message>",
// at info and above. It writes no metadata, since it knows nothing about which values are secret.
class VESKPLATFORM_EXPORT StreamLogHandler final : public LogHandler {
 public:
  explicit StreamLogHandler(std::string label);

  void log(LogLevel level, const std::string& message, const std::optional<Metadata>& metadata,
           std::string_view source, std::string_view file, std::string_view function,
           unsigned line) override;

  Metadata metadata() const override;
  void setMetadata(Metadata metadata) override;
  LogLevel logLevel() const override { return level_.load(); }
  void setLogLevel(LogLevel level) override { level_.store(level); }

 private:
  const std::string label_;
  std::atomic<LogLevel> level_{LogLevel::info};
  mutable std::mutex mutex_;
  Metadata metadata_;
};

}  // namespace VeskPlatform
