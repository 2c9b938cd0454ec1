#include "platform/foundation/MainQueue.h"

#include <pthread.h>

#include <atomic>
#include <new>
#include <optional>

#include "platform/foundation/MainQueueForkTesting.h"
#include "platform/foundation/ManualClock.h"

namespace VeskPlatform {

namespace {
std::atomic<MainQueue::TaskObserver> gTaskObserver{nullptr};
// The queue once made, for the fork handlers; it is never destroyed.
std::atomic<MainQueue*> gQueue{nullptr};
// Told when a fork is about to take the queue's lock; for tests only.
std::atomic<void (*)()> gBeforeForkTakesLock{nullptr};
}  // namespace

void MainQueue::setTaskObserver(TaskObserver observer) { gTaskObserver.store(observer); }

MainQueue& MainQueue::shared() {
  static MainQueue* queue = [] {
    auto* made = new MainQueue();  // lives for the process; never destroyed
    gQueue.store(made, std::memory_order_release);
    return made;
  }();
  return *queue;
}

MainQueue::MainQueue() : mainThread_(std::this_thread::get_id()) {}

void MainQueue::async(Task task) {
  if (!task) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(Posted{nextPosted_++, std::move(task)});
  }
  cv_.notify_all();
}

MainQueue::TimerId MainQueue::asyncAfter(Duration delay, Task task) {
  auto due = Clock::current()->now() + (delay.count() > 0 ? delay : Duration::zero());
  TimerId id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = nextId_++;
    timers_.emplace(due, Timer{id, std::move(task)});
    timerIndex_[id] = due;
  }
  cv_.notify_all();
  return id;
}

bool MainQueue::cancel(TimerId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = timerIndex_.find(id);
  if (it == timerIndex_.end()) return false;
  auto range = timers_.equal_range(it->second);
  for (auto t = range.first; t != range.second; ++t) {
    if (t->second.id == id) {
      timers_.erase(t);
      break;
    }
  }
  timerIndex_.erase(it);
  return true;
}

bool MainQueue::hasReadyLocked(Clock::TimePoint now) const {
  return !tasks_.empty() || (!timers_.empty() && timers_.begin()->first <= now);
}

// Takes one piece of work the pass may run (posted tasks first, then the earliest due timer) and
// runs it outside the lock. Tasks and timers are numbered as they come, so what is posted or
// scheduled during the pass stays queued for the next one.
bool MainQueue::runOneReady(const PassLimits& limits) {
  Task task;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!tasks_.empty() && tasks_.front().number < limits.tasks) {
      task = std::move(tasks_.front().task);
      tasks_.pop_front();
    } else {
      // Timers scheduled during the pass can only sort behind the ones that were due when it
      // began (time does not run backwards), so this scan stops at the first one it may run.
      auto it = timers_.begin();
      while (it != timers_.end() && it->first <= limits.dueBy && it->second.id >= limits.timers)
        ++it;
      if (it == timers_.end() || it->first > limits.dueBy) return false;
      task = std::move(it->second.task);
      timerIndex_.erase(it->second.id);
      timers_.erase(it);
    }
  }
  if (!task) return true;
  const TaskObserver observer = gTaskObserver.load(std::memory_order_relaxed);
  if (!observer) {
    task();
    return true;
  }
  const auto start = std::chrono::steady_clock::now();
  task();
  observer(std::chrono::steady_clock::now() - start);
  return true;
}

std::size_t MainQueue::runUntilIdle() {
  // Read before the queue's lock: Clock::current() takes a lock that a fork waits for too, and no
  // such lock is taken under the queue's (see the fork, below).
  const Clock::TimePoint now = Clock::current()->now();
  PassLimits limits;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mainThread_ = std::this_thread::get_id();
    limits = PassLimits{nextPosted_, nextId_, now};
  }
  std::size_t count = 0;
  while (runOneReady(limits)) ++count;
  return count;
}

std::size_t MainQueue::drain() {
  std::size_t count = 0;
  for (std::size_t pass = 0; pass < kDrainPassLimit; ++pass) {
    const std::size_t ran = runUntilIdle();
    if (ran == 0) break;
    count += ran;
  }
  return count;
}

void MainQueue::run() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mainThread_ = std::this_thread::get_id();
    stopping_ = false;
  }
  for (;;) {
    drain();
    auto clock = Clock::current();
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_) {
      stopping_ = false;
      return;
    }
    if (hasReadyLocked(clock->now())) continue;
    if (!timers_.empty() && !clock->isManual()) {
      auto wait = timers_.begin()->first - clock->now();
      cv_.wait_for(lock, std::chrono::duration_cast<std::chrono::nanoseconds>(wait));
    } else {
      cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    }
  }
}

void MainQueue::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
}

bool MainQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool finished = false;
  for (;;) {
    // A pass at a time, so that `done` and the time-out are looked at between passes, also while
    // work keeps posting more.
    const std::size_t ran = runUntilIdle();
    finished = done();
    if (finished) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    if (ran > 0) continue;
    auto clock = Clock::current();
    std::unique_lock<std::mutex> lock(mutex_);
    if (hasReadyLocked(clock->now())) continue;  // posted or due since the pass ended
    auto wait = deadline - now;
    if (!timers_.empty() && !clock->isManual()) {
      auto untilTimer = timers_.begin()->first - clock->now();
      if (untilTimer < wait)
        wait = std::chrono::duration_cast<std::chrono::nanoseconds>(untilTimer);
    }
    if (wait.count() > 0) cv_.wait_for(lock, wait);
  }
  // What the last passes left ready runs before the host goes on.
  drain();
  return finished || done();
}

struct MainQueue::Access {
  // When the earliest pending timer is due; nothing when none is pending.
  static std::optional<Clock::TimePoint> firstTimer(MainQueue& queue) {
    std::lock_guard<std::mutex> lock(queue.mutex_);
    if (queue.timers_.empty()) return std::nullopt;
    return queue.timers_.begin()->first;
  }

  static std::mutex& mutex(MainQueue& queue) { return queue.mutex_; }

  // The fork. fork() copies only the forking thread: the queue's lock, had another thread (one
  // that posts, or the main thread between two tasks) held it at that moment, would stay held in
  // the child, whose first post would wait for ever. The fork therefore waits until it holds the
  // lock, which no thread keeps for longer than a change to the queue, and the parent and the
  // child both go on with it free and with the queue whole. Registered when the library is
  // loaded: prepare handlers run in the reverse order of their registration, so the fork first
  // takes the locks under which code posts to the queue (the store's, registered later) and this
  // one last; nothing the fork waits for is taken under the queue's lock.
  // The forking thread's queue, held from the prepare handler to the parent's or child's.
  static inline thread_local MainQueue* heldAcrossFork = nullptr;

  static void forkPrepare() {
    MainQueue* queue = gQueue.load(std::memory_order_acquire);
    heldAcrossFork = queue;
    if (queue == nullptr) return;  // none made yet: nothing to keep whole
    if (auto observer = gBeforeForkTakesLock.load()) observer();
    queue->mutex_.lock();
  }
  static void forkParent() {
    if (heldAcrossFork != nullptr) heldAcrossFork->mutex_.unlock();
  }
  static void forkChild() {
    MainQueue* queue = heldAcrossFork;
    if (queue == nullptr) return;
    // The parent's threads that waited for work (a run() or runUntil() on another thread) are
    // not in the child, but the condition still counts them as waiting, and a notify that has to
    // wait for them to wake would never return. The child gets one of its own; the old one is
    // never destroyed.
    new (&queue->cv_) std::condition_variable();
    queue->mutex_.unlock();
  }
};

namespace {
const bool kQueueWholeAcrossFork =
    ::pthread_atfork(&MainQueue::Access::forkPrepare, &MainQueue::Access::forkParent,
                     &MainQueue::Access::forkChild) == 0;
}  // namespace

std::unique_lock<std::mutex> MainQueueForkTesting::holdLock() {
  return std::unique_lock<std::mutex>(MainQueue::Access::mutex(MainQueue::shared()));
}

void MainQueueForkTesting::setBeforeForkTakesLock(void (*observer)()) {
  gBeforeForkTakesLock.store(observer);
}

void MainQueueTesting::advance(MainQueue& queue, Duration by) {
  auto clock = std::dynamic_pointer_cast<ManualClock>(Clock::current());
  if (!clock) return;
  auto target = clock->now() + by;
  queue.drain();
  for (;;) {
    auto next = MainQueue::Access::firstTimer(queue);
    if (!next || *next > target) break;
    clock->setNow(*next);
    queue.drain();
  }
  clock->setNow(target);
  queue.drain();
}

bool MainQueue::isMainThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::this_thread::get_id() == mainThread_;
}

std::thread::id MainQueue::mainThreadId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mainThread_;
}

std::size_t MainQueue::pendingTimers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timers_.size();
}

}  // namespace VeskPlatform
