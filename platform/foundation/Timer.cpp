#include "platform/foundation/Timer.h"

#include <algorithm>

namespace VeskPlatform {

namespace {
Duration seconds(double s) {
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
}  // namespace

std::shared_ptr<Timer> Timer::scheduled(double interval, bool repeats, Block block) {
  std::shared_ptr<Timer> timer(new Timer(interval, repeats, std::move(block)));
  timer->fireDate_ = Clock::current()->now() + seconds(timer->interval_);
  timer->arm();
  return timer;
}

Timer::Timer(double interval, bool repeats, Block block)
    : interval_(std::max(interval, 0.0001)), repeats_(repeats), block_(std::move(block)) {}

Timer::~Timer() = default;

Clock::TimePoint Timer::distantFuture() { return Clock::TimePoint::max(); }

// Puts the next tick on the main queue; the queued task keeps the timer alive until it runs or is
// cancelled.
void Timer::arm() {
  if (pending_) {
    MainQueue::shared().cancel(pending_);
    pending_ = 0;
  }
  if (!valid_ || fireDate_ == distantFuture()) return;
  const auto delay = std::max(Duration::zero(), std::chrono::duration_cast<Duration>(
                                                    fireDate_ - Clock::current()->now()));
  auto self = shared_from_this();
  pending_ = MainQueue::shared().asyncAfter(delay, [self] { self->tick(); });
}

void Timer::tick() {
  pending_ = 0;
  if (!valid_) return;
  auto keep = shared_from_this();
  if (repeats_) {
    // The next tick follows the one due now, whatever the block does to it.
    fireDate_ = fireDate_ + seconds(interval_);
    if (fireDate_ < Clock::current()->now()) fireDate_ = Clock::current()->now() + seconds(interval_);
  } else {
    valid_ = false;
  }
  if (block_) {
    auto block = block_;  // the block may invalidate the timer and drop its own copy
    block(*this);
  }
  if (!repeats_) {
    block_ = nullptr;
    return;
  }
  if (valid_ && !pending_) arm();
}

void Timer::fire() {
  if (!valid_) return;
  auto keep = weak_from_this().lock();
  if (block_) {
    auto block = block_;
    block(*this);
  }
  if (!repeats_) invalidate();
}

void Timer::invalidate() {
  valid_ = false;
  if (pending_) {
    MainQueue::shared().cancel(pending_);
    pending_ = 0;
  }
  block_ = nullptr;
}

void Timer::setFireDate(Clock::TimePoint date) {
  if (!valid_) return;
  fireDate_ = date;
  arm();
}

}  // namespace VeskPlatform
