#include "platform/foundation/Clock.h"

#include <atomic>

#include "platform/foundation/ManualClock.h"

namespace VeskPlatform {

namespace {
std::mutex& clockMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<Clock>& clockSlot() {
  static std::shared_ptr<Clock> slot = std::make_shared<SystemClock>();
  return slot;
}
}  // namespace

std::shared_ptr<Clock> Clock::current() {
  std::lock_guard<std::mutex> lock(clockMutex());
  return clockSlot();
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
  std::lock_guard<std::mutex> lock(clockMutex());
  clockSlot() = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

ManualClock::ManualClock(WallTime wallStart)
    : now_(std::chrono::steady_clock::now()), wall_(wallStart) {}

Clock::TimePoint ManualClock::now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

Clock::WallTime ManualClock::wallNow() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wall_;
}

void ManualClock::advance(Duration by) {
  if (by.count() <= 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  now_ += by;
  wall_ += std::chrono::duration_cast<WallTime::duration>(by);
}

void ManualClock::setNow(TimePoint to) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (to <= now_) return;
  wall_ += std::chrono::duration_cast<WallTime::duration>(to - now_);
  now_ = to;
}

void ManualClock::setWallTime(WallTime wall) {
  std::lock_guard<std::mutex> lock(mutex_);
  wall_ = wall;
}

}  // namespace VeskPlatform
