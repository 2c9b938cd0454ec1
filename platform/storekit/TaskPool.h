#pragma once

#include <chrono>
#include <functional>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// The shared pool of worker threads on which detached tasks run (never the main thread). Tasks
// are not cancelled; shutdown() waits for the running ones and drops the queued ones.
class VESKPLATFORM_EXPORT TaskPool {
 public:
  static void detached(std::function<void()> task);
  // Waits until no task is queued or running. True when that happened within `timeout`.
  static bool waitUntilIdle(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  static void shutdown();
};

}  // namespace VeskPlatform
