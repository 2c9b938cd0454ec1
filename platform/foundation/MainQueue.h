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
// once due.
class VESKPLATFORM_EXPORT MainQueue {
 public:
  using Task = std::function<void()>;
  using TimerId = std::uint64_t;

  static MainQueue& shared();

  void async(Task task);
  TimerId asyncAfter(Duration delay, Task task);
  bool cancel(TimerId id);  // true when the timer was still pending

  // Runs every posted task and every timer that is due now, until nothing is ready. Returns the
  // number of tasks run.
  std::size_t runUntilIdle();
  // Runs until stop() is called, waiting for work in between.
  void run();
  void stop();
  // Waits (in real time, at most `timeout`) while running work, until `done` is true. For a host
  // that waits for completions posted from other threads. Returns done().
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // Told how long each task or timer ran on the main thread (wall time), for a host that measures
  // its frames; none by default. Set it before the queue runs.
  using TaskObserver = void (*)(Duration ran);
  static void setTaskObserver(TaskObserver observer);

  bool isMainThread() const;
  // The thread that runs the queue; the constructing thread until run()/runUntilIdle() is called.
  std::thread::id mainThreadId() const;
  std::size_t pendingTimers() const;

  // The platform's own sources reach the queue's state through it.
  struct Access;

 private:
  friend struct Access;
  MainQueue();
  bool runOneReady();

  struct Timer {
    TimerId id;
    Task task;
  };
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  std::multimap<Clock::TimePoint, Timer> timers_;
  std::map<TimerId, Clock::TimePoint> timerIndex_;
  TimerId nextId_ = 1;
  bool stopping_ = false;
  std::thread::id mainThread_;
};

}  // namespace VeskPlatform
