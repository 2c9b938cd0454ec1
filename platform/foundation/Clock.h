#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

using Duration = std::chrono::nanoseconds;

// The one source of time for the SDK. Timers use the monotonic reading, dates the wall reading.
// Tests install a ManualClock so that retries and count-downs run without sleeping.
class VESKPLATFORM_EXPORT Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual WallTime wallNow() const = 0;
  virtual bool isManual() const { return false; }

  // The clock in use (a SystemClock until a host or test installs another). Thread-safe.
  static std::shared_ptr<Clock> current();
  static void setCurrent(std::shared_ptr<Clock> clock);
};

class VESKPLATFORM_EXPORT SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

// Time moves only when a test says so. MainQueue::advance steps it from timer to timer.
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

}  // namespace VeskPlatform
