#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
    // While held: the writers of files under `folder` (inside the watched one) go on, now and
    // until the next hold(), and the others stay held, so that a test can order two writers.
    void releaseUnder(const std::string& folder);
    int held() const;  // writers stopped now
  };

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
