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
// Whether the clock in use is a SystemClock, set with it under the lock: the readings of a system
// clock need neither the lock nor the clock object. Constant-initialised and never destroyed.
std::atomic<bool> gSystemClockInUse{true};
}  // namespace

std::shared_ptr<Clock> Clock::current() {
  Current& slot = currentSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  return slot.clock;
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
  auto next = clock ? std::move(clock) : std::make_shared<SystemClock>();
  const bool system = dynamic_cast<const SystemClock*>(next.get()) != nullptr;
  Current& slot = currentSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.clock.swap(next);  // the clock replaced goes once the lock is free
  gSystemClockInUse.store(system, std::memory_order_release);
}

Clock::TimePoint Clock::currentNow() {
  if (gSystemClockInUse.load(std::memory_order_acquire)) return std::chrono::steady_clock::now();
  return current()->now();
}

Clock::WallTime Clock::currentWallNow() {
  if (gSystemClockInUse.load(std::memory_order_acquire)) return std::chrono::system_clock::now();
  return current()->wallNow();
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
