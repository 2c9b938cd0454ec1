#pragma once

#include <mutex>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// For tests of a fork while other threads post to the main queue.
struct VESKPLATFORM_EXPORT MainQueueForkTesting {
  // Takes the lock of MainQueue::shared(), as a thread that posts does for a moment, and keeps it
  // until the returned lock goes. A fork meanwhile waits until it is free.
  static std::unique_lock<std::mutex> holdLock();
  // Told on the forking thread when a fork is about to take the queue's lock (a test that holds it
  // lets go then); null for none, the default.
  static void setBeforeForkTakesLock(void (*observer)());
};

}  // namespace VeskPlatform
