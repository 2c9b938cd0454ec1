#pragma once

// The process's file size limit lowered while one of these lives, as a disk that takes no more
// bytes: a write past the limit fails (EFBIG) instead of ending the process, as SIGXFSZ is ignored
// meanwhile. Both are the process's: a test that lowers the limit runs in a process of its own, or
// in a forked child. When it goes, the limit and the signal's handling are put back.
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace VeskTesting {

class FileSizeLimit {
 public:
  // Files may grow to `bytes` bytes.
  explicit FileSizeLimit(std::uint64_t bytes) {
    if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
    previousSignal_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(bytes);
    applied_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    if (!applied_) ::signal(SIGXFSZ, previousSignal_);
  }
  ~FileSizeLimit() {
    if (!applied_) return;
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previousSignal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // Whether the limit was lowered (a test asserts it: without it, nothing fails).
  bool applied() const { return applied_; }

 private:
  rlimit saved_{};
  sighandler_t previousSignal_ = SIG_DFL;
  bool applied_ = false;
};

}  // namespace VeskTesting
