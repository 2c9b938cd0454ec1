#pragma once

#include <mutex>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// For tests: the lock of the queue that hands saved files to the I/O thread.
struct VESKPLATFORM_EXPORT FileIOTesting {
  // Takes that lock, as a thread of the app does for a moment each time it hands a file over, and
  // keeps it until the returned lock goes. A child forked meanwhile inherits it held: nothing in
  // the child may wait for it.
  static std::unique_lock<std::mutex> holdSyncQueue();
};

}  // namespace VeskPlatform
