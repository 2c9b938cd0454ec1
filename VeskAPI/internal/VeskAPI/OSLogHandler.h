#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "VeskAPI/VeskExport.h"
#include "platform/logging/LogHandler.h"
#include "platform/logging/OSLog.h"

namespace VeskAPI {

// Writes each record as one text line to the system log and, when log collection is on, hands the
// same line to the game's delegate:
//   time=<time> level=<level> label=<label> caller=<File.ext>#<line> msg=<message>[ k=v k=v ...]
// Metadata keys are in ascending order; values under secret-bearing keys are masked. Records are
// written synchronously on the logging thread; the handler may be used from several threads.
class OSLogHandler : public VeskPlatform::LogHandler {
 public:
  OSLogHandler(std::string label, VeskPlatform::Metadata metadata, bool logCollectEnabled);

  void log(VeskPlatform::LogLevel level, const std::string& message,
           const std::optional<VeskPlatform::Metadata>& metadata, std::string_view source,
           std::string_view file, std::string_view function, unsigned line) override;

  VeskPlatform::Metadata metadata() const override;
  void setMetadata(VeskPlatform::Metadata metadata) override;
  void setMetadataValue(const std::string& key,
                        std::optional<VeskPlatform::MetadataValue> value) override;
  VeskPlatform::LogLevel logLevel() const override { return logLevel_.load(); }
  void setLogLevel(VeskPlatform::LogLevel level) override { logLevel_.store(level); }

  const std::string& label() const { return label_; }
  // The handler's own metadata in line form; absent when it has none.
  std::optional<std::string> prettyMetadata() const;
  bool logCollectEnabled() const { return logCollectEnabled_; }
  const VeskPlatform::OSLog& osLog() const { return osLog_; }

  // trace, debug: debug; info, notice: default; warning: error; error, critical: fault.
  static VeskPlatform::OSLogType logType(VeskPlatform::LogLevel level);

 private:
  const std::string label_;
  std::array<std::string, 7> levelParts_;  // for each level: " level=<level> label=<label> caller="
  const bool logCollectEnabled_;
  const VeskPlatform::OSLog osLog_;
  std::atomic<VeskPlatform::LogLevel> logLevel_{VeskPlatform::LogLevel::trace};
  mutable std::mutex mutex_;  // guards metadata_ and prettyMetadata_
  VeskPlatform::Metadata metadata_;
  std::optional<std::string> prettyMetadata_;
  std::atomic<bool> hasPrettyMetadata_{false};  // prettyMetadata_ is set: a plain record reads it
};

}  // namespace VeskAPI
