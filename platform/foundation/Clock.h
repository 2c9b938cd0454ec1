#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

using Duration = std::chrono::nanoseconds;

// The one source of time for the SDK. Timers use the monotonic reading, dates the wall reading.
// A host may install a clock of its own before the first SDK call.
class VESKPLATFORM_EXPORT Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual WallTime wallNow() const = 0;
  // True for a clock whose time moves only when its owner moves it (a host that steps its own
  // time, frame by frame), false for one that moves with real time. With a manual clock the main
  // queue's run() waits for posted work rather than for the next timer's time, and the SDK's
  // waiting threads look at the clock again every millisecond; after moving it, the host runs the
  // main queue (runUntilIdle) so that the timers due by then run.
  virtual bool isManual() const { return false; }

  // The clock in use (a SystemClock until a host installs another). Thread-safe.
  static std::shared_ptr<Clock> current();
  static void setCurrent(std::shared_ptr<Clock> clock);
  // The readings of the clock in use, as current()->now() and current()->wallNow() give them, for
  // a caller that only reads the time (a log line's time stamp): while the system clock is in use
  // they read it directly, without a lock or a share of the clock. Thread-safe.
  static TimePoint currentNow();
  static WallTime currentWallNow();
};

class VESKPLATFORM_EXPORT SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

}  // namespace VeskPlatform
