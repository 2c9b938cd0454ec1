#pragma once

#include <string>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

struct SentryOptions;  // internal: the crash reporter's settings

// The crash and performance reporter: started by the China initialisation when its configuration
// enables it; the game can send it messages.
class SentryUtils {
 public:
  SentryUtils() = default;

  // Starts the reporter (internal; main thread). An empty DSN only logs the warning
  // "SentryUtils: the dsn is empty". The DSN is never logged.
  static void startSentry(const SentryOptions& options);
  // Sends the text to the reporter as a message event, on the caller's thread.
  static void capture(const std::string& errorMessage);
};

}  // namespace VeskAPI
