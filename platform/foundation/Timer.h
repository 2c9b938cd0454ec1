#pragma once

#include <functional>
#include <memory>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/foundation/Clock.h"
#include "VeskPlatform/foundation/MainQueue.h"

namespace VeskPlatform {

// A one-shot or repeating timer on the main queue, timed by Clock::current() (so a manual clock
// drives it). A scheduled timer keeps itself alive until it is invalidated (or, one-shot, has
// fired); its owner may also keep it. Repeating ticks come every `interval` seconds after the fire
// date. Setting the fire date moves the next tick (to now: at once, on the next turn of the
// queue); the distant future pauses the timer without invalidating it.
//
// A timer made with a target holds it weakly: once the target is gone the timer invalidates
// itself instead of ticking, so a page that is closed is never touched by its timers.
// Main thread only.
class VESKPLATFORM_EXPORT Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Block = std::function<void(Timer&)>;

  static std::shared_ptr<Timer> scheduled(double interval, bool repeats, Block block);
  template <typename Target>
  static std::shared_ptr<Timer> scheduled(double interval, bool repeats,
                                          const std::weak_ptr<Target>& target,
                                          void (Target::*action)(Timer&)) {
    return scheduled(interval, repeats, [target, action](Timer& timer) {
      if (auto strong = target.lock()) {
        ((*strong).*action)(timer);
      } else {
        timer.invalidate();
      }
    });
  }
  ~Timer();

  // Runs the block now. A one-shot timer is invalidated by it; a repeating one keeps its schedule.
  void fire();
  void invalidate();
  bool isValid() const { return valid_; }
  double timeInterval() const { return interval_; }
  bool repeats() const { return repeats_; }
  Clock::TimePoint fireDate() const { return fireDate_; }
  void setFireDate(Clock::TimePoint date);
  static Clock::TimePoint distantFuture();

 private:
  Timer(double interval, bool repeats, Block block);
  void arm();
  void tick();

  double interval_;
  bool repeats_;
  Block block_;
  bool valid_ = true;
  Clock::TimePoint fireDate_;
  MainQueue::TimerId pending_ = 0;
};

}  // namespace VeskPlatform
