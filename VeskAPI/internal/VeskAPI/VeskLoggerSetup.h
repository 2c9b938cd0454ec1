#pragma once

#include "VeskAPI/VeskLogger.h"

// How the core sets up its logging at start-up; games and modules only use the loggers. Exported
// for the module-binding tests, which capture the log lines of the shared core.
namespace VeskAPI::VeskLogger {

// Installs makeHandler as the logging front end's factory. Only the first call in a process has
// an effect; the start-ups call it every time.
VESKAPI_EXPORT void initHandlers();
// Stores the two switches read by later handler creations. Thread-safe.
void updateConfig(bool logCollectEnabled, bool logFileEnabled);

}  // namespace VeskAPI::VeskLogger
