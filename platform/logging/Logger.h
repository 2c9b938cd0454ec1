#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/logging/LogHandler.h"

namespace VeskPlatform {

// A labelled logger. It takes its handler once, at creation, from the LoggingSystem, and passes
// each record to it when the handler's level admits the record's level. Copies share the handler; a
// logger is safe to use from several threads at once.
class VESKPLATFORM_EXPORT Logger {
 public:
  explicit Logger(std::string label);
  Logger(std::string label, std::shared_ptr<LogHandler> handler);

  const std::string& label() const { return label_; }
  const std::shared_ptr<LogHandler>& handler() const { return handler_; }
  bool isEnabled(LogLevel level) const { return handler_->logLevel() <= level; }

  // Logs one record. The call site is filled in where the call is written; an absent `source`
  // becomes the module of the calling file (see currentModule).
  void log(LogLevel level, const std::string& message,
           const std::optional<Metadata>& metadata = std::nullopt,
           const std::optional<std::string>& source = std::nullopt,
           const char* file = __builtin_FILE(), const char* function = __builtin_FUNCTION(),
           unsigned line = __builtin_LINE()) const;

  // The module a call-site file belongs to: the name of the folder holding it ("" without a
  // folder). A view into `file`.
  static std::string_view currentModule(std::string_view file);

 private:
  std::string label_;
  std::shared_ptr<LogHandler> handler_;
};

}  // namespace VeskPlatform
