#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "DavarDataInternal/ClockSleeper.h"
#include "davar/DavarTestSupport.h"
#include "platform/foundation/ManualClock.h"
#include "support/TestApp.h"

using namespace std::chrono_literals;

namespace {

TEST(ClockSleeper, WakesWhenTheManualClockPassesTheDeadlineAndNotBefore) {
  VeskTesting::TestApp app;
  auto clock = DavarTesting::SteppedClock::install(app.clock());
  DavarData::ClockSleeper sleeper;
  std::atomic<int> result{-1};
  std::thread thread([&] { result = sleeper.sleepFor(2s) ? 1 : 0; });
  clock->waitForSleepers(1);
  clock->step(1999ms);  // returns once the sleeper has looked at the new time
  EXPECT_EQ(result.load(), -1);
  clock->step(1ms);  // returns once the sleeper has looked at it and ended
  thread.join();
  EXPECT_EQ(result.load(), 1);
}

TEST(ClockSleeper, StopEndsTheWaitAndEveryLaterOne) {
  VeskTesting::TestApp app;
  DavarData::ClockSleeper sleeper;
  std::atomic<int> result{-1};
  std::thread thread([&] { result = sleeper.sleepFor(300s) ? 1 : 0; });
  sleeper.stop();
  thread.join();  // the clock never moves: only the stop ends the wait
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(sleeper.sleepFor(1s));
  EXPECT_TRUE(sleeper.stopped());
}

}  // namespace
