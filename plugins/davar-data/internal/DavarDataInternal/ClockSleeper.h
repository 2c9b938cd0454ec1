#pragma once

#include <condition_variable>
#include <mutex>

#include "DavarData/DavarDataExport.h"
#include "platform/foundation/Clock.h"

namespace DavarData {

// How the client's own threads (collector, sender) wait: through the injectable clock, so that a
// test's manual clock drives them, and interruptibly, so that shutdown never waits for a pause to
// run out. One sleeper per thread; stop() and wake() may come from any thread.
class ClockSleeper {
 public:
  // Waits until `duration` has passed on VeskPlatform::Clock::current(), or until wake() or stop().
  // Returns false when the sleeper is stopped (also when it already was before the call).
  bool sleepFor(VeskPlatform::Duration duration);
  // Ends the current wait early (the thread goes on with its next round).
  void wake();
  // Ends the current wait and every later one at once.
  void stop();
  bool stopped() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
  bool woken_ = false;
};

}  // namespace DavarData
