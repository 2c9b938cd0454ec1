#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// For tests: the lock of the queue that hands saved files to the I/O thread.
struct VESKPLATFORM_EXPORT FileIOTesting {
  // Takes that lock, as a thread of the app does for a moment each time it hands a file over, and
  // keeps it until the returned lock goes. A child forked meanwhile inherits it held: nothing in
  // the child may wait for it.
  static std::unique_lock<std::mutex> holdSyncQueue();

  // How FileIO::appendAndSync fails while a test makes it: each append writes its first `written`
  // bytes and then fails, as a full disk does; with `cutFails`, cutting them off again fails too,
  // so the file ends in a torn line.
  struct AppendFailure {
    std::size_t written = 0;
    bool cutFails = false;
  };
  // Every append fails as `failure` says until the returned guard goes.
  [[nodiscard]] static std::shared_ptr<void> failAppends(AppendFailure failure);
};

}  // namespace VeskPlatform
