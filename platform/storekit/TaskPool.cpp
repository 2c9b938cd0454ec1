#include "platform/storekit/TaskPool.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/logging/OSLog.h"

namespace VeskPlatform {

namespace {

constexpr std::size_t kWorkers = 4;

// The pool's state. Workers start with the first task after start-up or a shutdown; shutdown()
// joins them (a worker that calls shutdown() itself is let go instead of joined).
struct Pool {
  std::mutex mutex;
  std::condition_variable work;
  std::condition_variable idle;
  std::deque<std::function<void()>> tasks;
  std::vector<std::thread> workers;
  std::size_t running = 0;
  unsigned generation = 0;  // shutdown() moves it on: workers of an older generation end

  void run(unsigned mine) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      work.wait(lock, [&] { return generation != mine || !tasks.empty(); });
      if (generation != mine) return;
      auto task = std::move(tasks.front());
      tasks.pop_front();
      ++running;
      lock.unlock();
      try {
        task();
      } catch (...) {
        OSLog("VeskPlatform", "TaskPool").write(OSLogType::error, "a detached task threw");
      }
      task = nullptr;
      lock.lock();
      --running;
      if (running == 0 && tasks.empty()) idle.notify_all();
    }
  }
};

Pool& pool();

// The fork. A fork copies only the forking thread: the pool's lock is taken before it (no task
// runs under it) and given back on both sides. The copy has none of the workers, and the tasks
// queued then are the other process's to run: both are kept, never destroyed (a worker's handle
// or a condition it waits on cannot be let go here), and the copy's first task starts workers of
// its own.
void forkPrepare() { pool().mutex.lock(); }
void forkParent() { pool().mutex.unlock(); }
void forkChild() {
  Pool& p = pool();
  struct Inherited {
    std::vector<std::thread> workers;
    std::deque<std::function<void()>> tasks;
  };
  static auto* inherited = new std::deque<Inherited>();
  inherited->push_back(Inherited{std::move(p.workers), std::move(p.tasks)});
  p.workers.clear();
  p.tasks.clear();
  p.running = 0;
  ++p.generation;
  new (&p.work) std::condition_variable();
  new (&p.idle) std::condition_variable();
  p.mutex.unlock();
}

Pool& pool() {
  // Never destroyed: workers may outlive static destruction.
  static Pool* shared = [] {
    auto* made = new Pool();
    ::pthread_atfork(&forkPrepare, &forkParent, &forkChild);
    return made;
  }();
  return *shared;
}

}  // namespace

void TaskPool::detached(std::function<void()> task) {
  Pool& p = pool();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.tasks.push_back(std::move(task));
    if (p.workers.empty()) {
      for (std::size_t i = 0; i < kWorkers; ++i) {
        p.workers.emplace_back([&p, mine = p.generation] { p.run(mine); });
      }
    }
  }
  p.work.notify_one();
}

bool TaskPool::waitUntilIdle(std::chrono::milliseconds timeout) {
  Pool& p = pool();
  std::unique_lock<std::mutex> lock(p.mutex);
  return p.idle.wait_for(lock, timeout, [&] { return p.tasks.empty() && p.running == 0; });
}

void TaskPool::shutdown() {
  Pool& p = pool();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    ++p.generation;
    p.tasks.clear();
    workers.swap(p.workers);
  }
  p.work.notify_all();
  for (auto& worker : workers) {
    if (worker.get_id() == std::this_thread::get_id())
      worker.detach();
    else
      worker.join();
  }
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.running == 0) p.idle.notify_all();
}

}  // namespace VeskPlatform
