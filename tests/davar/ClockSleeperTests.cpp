#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "DavarDataInternal/ClockSleeper.h"
#include "support/TestApp.h"

using namespace std::chrono_literals;

namespace {

// Waits in real time (a few seconds at most) until `done`.
template <typename F>
bool eventually(F done, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

TEST(ClockSleeper, WakesWhenTheManualClockPassesTheDeadlineAndNotBefore) {
  VeskTesting::TestApp app;
  DavarData::ClockSleeper sleeper;
  std::atomic<int> result{-1};
  std::thread thread([&] { result = sleeper.sleepFor(2s) ? 1 : 0; });
  std::this_thread::sleep_for(20ms);
  app.clock()->advance(1999ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result.load(), -1);
  app.clock()->advance(1ms);
  EXPECT_TRUE(eventually([&] { return result.load() == 1; }));
  thread.join();
}

TEST(ClockSleeper, StopEndsTheWaitAndEveryLaterOne) {
  VeskTesting::TestApp app;
  DavarData::ClockSleeper sleeper;
  std::atomic<int> result{-1};
  std::thread thread([&] { result = sleeper.sleepFor(300s) ? 1 : 0; });
  sleeper.stop();
  EXPECT_TRUE(eventually([&] { return result.load() == 0; }));
  thread.join();
  EXPECT_FALSE(sleeper.sleepFor(1s));
  EXPECT_TRUE(sleeper.stopped());
}

}  // namespace
