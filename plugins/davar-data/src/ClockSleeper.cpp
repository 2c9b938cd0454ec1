#include "DavarDataInternal/ClockSleeper.h"

#include <algorithm>
#include <chrono>

namespace DavarData {

bool ClockSleeper::sleepFor(VeskPlatform::Duration duration) {
  const auto clock = VeskPlatform::Clock::current();
  const auto deadline = clock->now() + duration;
  std::unique_lock<std::mutex> lock(mutex_);
  woken_ = false;
  for (;;) {
    if (stopped_) return false;
    if (woken_) {
      woken_ = false;
      return true;
    }
    const auto now = clock->now();
    if (now >= deadline) return true;
    if (clock->isManual()) {
      // A manual clock moves without telling anyone: look at it again after a short real pause.
      cv_.wait_for(lock, std::chrono::milliseconds(1));
    } else {
      // Real time: wait out the rest, in slices, so that a clock installed meanwhile is noticed.
      const auto rest =
          std::min<VeskPlatform::Duration>(deadline - now, std::chrono::milliseconds(500));
      cv_.wait_for(lock, rest);
    }
  }
}

void ClockSleeper::wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  cv_.notify_all();
}

void ClockSleeper::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  cv_.notify_all();
}

bool ClockSleeper::stopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

}  // namespace DavarData
