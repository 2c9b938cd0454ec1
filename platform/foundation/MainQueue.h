#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/foundation/Clock.h"

namespace VeskPlatform {

// The game's main run loop. Any thread may post work; the host drives it, either each frame with
// runUntilIdle() or with run() until stop(). Timers read Clock::current() and fire in time order
// once due. A frame's pass runs only what was ready when it began, so work the SDK cuts into
// slices spreads over frames.
// The queue lives for the process. Its lock is held only for a moment (never while work runs), and
// a fork waits until no thread holds it, so a forked child finds it free; in the child, the
// threads of the parent that waited for work are gone and the child waits and wakes on its own.
class VESKPLATFORM_EXPORT MainQueue {
 public:
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;

  // The most passes one drain() runs (see there).
  static constexpr std::size_t kDrainPassLimit = 10000;

  static MainQueue& shared();

  void async(Task task);
  TimerId asyncAfter(Duration delay, Task task);
  bool cancel(TimerId id);  // true when the timer was still pending

  // One pass, the game's call each frame: runs the tasks posted before the pass began, in posting
  // order, then the timers that were due when it began, in due order. What they post or schedule
  // (even with no delay), and timers that become due while the pass runs, wait for the next pass.
  // Returns the number of tasks and timers run.
  std::size_t runUntilIdle();
  // Runs passes until nothing is ready: every posted task, including those posted on the way, and
  // every timer due by the end. Not a frame: for a host that wants all ready work done at once,
  // as when it waits for a result. Returns the number of tasks and timers run.
  // At most kDrainPassLimit passes: a chain of work that each pass leaves to the next (slices that
  // each post the next one) runs to its end when it is no longer than that, while work that never
  // stops posting itself (or that other threads never stop posting) is left ready after that many
  // passes, and drain() returns.
  std::size_t drain();
  // Runs until stop() is called, draining what is ready and waiting for work in between.
  void run();
  void stop();
  // Waits (in real time, at most `timeout`) while running work, until `done` is true: runs pass
  // after pass, looks at `done` after each, and waits for more work when a pass found none. Once
  // `done` is true or the time-out has passed, it drains the queue, so all ready work has run
  // when it returns. For a host that waits for completions posted from other threads. Returns
  // done().
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // Told how long each task or timer ran on the main thread (wall time), for a host that measures
  // its frames; none by default. Set it before the queue runs.
  using TaskObserver = void (*)(Duration ran);
  static void setTaskObserver(TaskObserver observer);

  bool isMainThread() const;
  // The thread that runs the queue; the constructing thread until run(), runUntilIdle() or drain()
  // first runs it.
  std::thread::id mainThreadId() const;
  std::size_t pendingTimers() const;

  // The platform's own sources reach the queue's state through it.
  struct Access;

 private:
  friend struct Access;
  MainQueue();
  // What one pass may run: posted tasks numbered below `tasks`, timers numbered below `timers`
  // that are due by `dueBy`. Fixed when the pass begins.
  struct PassLimits {
    std::uint64_t tasks;
    TimerId timers;
    Clock::TimePoint dueBy;
  };
  bool runOneReady(const PassLimits& limits);
  bool hasReadyLocked(Clock::TimePoint now) const;

  struct Posted {
    std::uint64_t number;
    Task task;
  };
  struct Timer {
    TimerId id;
    Task task;
  };
  mutable std::mutex mutex_;
  std::condition_variable cv_;  // remade in a forked child (see MainQueue.cpp)
  std::deque<Posted> tasks_;
  std::uint64_t nextPosted_ = 1;
  std::multimap<Clock::TimePoint, Timer> timers_;
  std::map<TimerId, Clock::TimePoint> timerIndex_;
  TimerId nextId_ = 1;
  bool stopping_ = false;
  std::thread::id mainThread_;
};

}  // namespace VeskPlatform
