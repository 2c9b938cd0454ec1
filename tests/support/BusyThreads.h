#pragma once

// Threads that keep working while a test forks around them.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace VeskTesting {

// Each thread runs its step again and again until stop(), or until the object goes, which stops
// and joins them: a test that returns early (a failed assertion) leaves no thread running.
class BusyThreads {
 public:
  BusyThreads() = default;
  BusyThreads(const BusyThreads&) = delete;
  BusyThreads& operator=(const BusyThreads&) = delete;
  ~BusyThreads() { stop(); }

  void add(std::function<void()> step) {
    threads_.emplace_back([this, step = std::move(step)] {
      while (!stopped_) {
        step();
        ++steps_;
      }
    });
  }

  // Waits, yielding, until the threads have made `more` steps from now; false when they have not
  // within `bound`.
  bool waitForSteps(std::uint64_t more, std::chrono::seconds bound) const {
    const std::uint64_t target = steps_ + more;
    const auto end = std::chrono::steady_clock::now() + bound;
    while (steps_ < target) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }

  void stop() {
    stopped_ = true;
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  std::atomic<bool> stopped_{false};
  std::atomic<std::uint64_t> steps_{0};
  std::vector<std::thread> threads_;
};

}  // namespace VeskTesting
