#pragma once

#include <functional>
#include <memory>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/logging/LogHandler.h"

namespace VeskPlatform {

// The process-wide choice of handler for new loggers. Until a factory is installed, every new
// logger gets a StreamLogHandler; a logger keeps the handler it got at creation for its whole life.
class VESKPLATFORM_EXPORT LoggingSystem {
 public:
  using Factory = std::function<std::shared_ptr<LogHandler>(const std::string& label)>;

  // Installs `factory` for every logger created from now on. Only the first call in a process takes
  // effect; later calls change nothing and return false. Thread-safe.
  static bool bootstrap(Factory factory);
  static bool isBootstrapped();

  // The handler for a new logger labelled `label`: the factory's, or the default one.
  static std::shared_ptr<LogHandler> makeHandler(const std::string& label);
};

}  // namespace VeskPlatform
