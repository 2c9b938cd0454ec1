#include "platform/foundation/Clock.h"

#include <atomic>

#include "platform/foundation/ForkSafety.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/NeverDestroyed.h"

namespace VeskPlatform {

namespace {
// The clock in use. Never destroyed: threads that run while the process exits still stamp with it.
struct Current {
  std::mutex mutex;
  std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
};
Current& currentSlot() {
  static NeverDestroyed<Current> slot;
  return *slot;
}
std::mutex& currentMutex() { return currentSlot().mutex; }
const bool kCurrentFreeAcrossFork = keepFreeAcrossFork<currentMutex>();
}  // namespace

std::shared_ptr<Clock> Clock::current() {
  Current& slot = currentSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  return slot.clock;
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
  auto next = clock ? std::move(clock) : std::make_shared<SystemClock>();
  Current& slot = currentSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.clock.swap(next);  // the clock replaced goes once the lock is free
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
