#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// For tests: the lock of the queue that hands saved files to the I/O thread.
struct VESKPLATFORM_EXPORT FileIOTesting {
  // Takes that lock, as a thread of the app does for a moment each time it hands a file over, and
  // keeps it until the returned lock goes. A child forked meanwhile inherits it held: nothing in
  // the child may wait for it.
  static std::unique_lock<std::mutex> holdSyncQueue();

  // Watches what the file functions (FileIO) write into files under one folder, at the layer where
  // the bytes go to the kernel: every atomic write, append, tail overwrite and copy. It counts
  // their bytes, whoever writes them, and can hold them: while held, each writer stops just before
  // its bytes go, with whatever locks it holds, as on a disk that stalls, until released. One
  // watch at a time; any thread. Writes elsewhere are neither counted nor held.
  class VESKPLATFORM_EXPORT WriteWatch {
   public:
    explicit WriteWatch(const std::string& folder);
    ~WriteWatch();  // releases the writers held, and stops watching
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;

    std::uint64_t bytes() const;  // written under the folder since the watch began
    void hold();
    void release();
    int held() const;  // writers stopped now
  };
};

}  // namespace VeskPlatform
