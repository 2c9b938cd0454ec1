#pragma once

#include <mutex>

#include "VeskPlatform/VeskPlatformExport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"

namespace VeskPlatform {

// Time moves only when a test says so. MainQueueTesting::advance steps it from timer to timer.
class VESKPLATFORM_EXPORT ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime wallStart = std::chrono::system_clock::now());
  TimePoint now() const override;
  WallTime wallNow() const override;
  bool isManual() const override { return true; }

  void advance(Duration by);
  void setNow(TimePoint to);  // never moves backwards
  void setWallTime(WallTime wall);

 private:
  mutable std::mutex mutex_;
  TimePoint now_;
  WallTime wall_;
};

// For tests: moves a ManualClock forward and fires the main queue's timers on the way.
struct VESKPLATFORM_EXPORT MainQueueTesting {
  // Manual clock only: moves time forward by `by`, stopping at each due timer of `queue` in time
  // order and running what is ready at each stop.
  static void advance(MainQueue& queue, Duration by);
};

}  // namespace VeskPlatform
