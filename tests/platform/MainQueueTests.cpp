#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ManualClock.h"
#include "support/TestApp.h"

using namespace VeskPlatform;
using namespace std::chrono_literals;

class MainQueueTest : public VeskTesting::AppTest {};

TEST_F(MainQueueTest, ManualClockFiresTimersInTimeOrderIncludingOnesScheduledOnTheWay) {
  auto& q = MainQueue::shared();
  std::vector<std::string> fired;
  q.asyncAfter(4s, [&] { fired.push_back("4s"); });
  q.asyncAfter(2s, [&] {
    fired.push_back("2s");
    // scheduled at t=2s for t=3s: must fire before the 4s timer
    q.asyncAfter(1s, [&] { fired.push_back("3s"); });
  });
  q.async([&] { fired.push_back("now"); });

  VeskPlatform::MainQueueTesting::advance(q, 1s);
  EXPECT_EQ(fired, (std::vector<std::string>{"now"}));
  VeskPlatform::MainQueueTesting::advance(q, 10s);
  EXPECT_EQ(fired, (std::vector<std::string>{"now", "2s", "3s", "4s"}));
}

TEST_F(MainQueueTest, CancelledTimerNeverRuns) {
  auto& q = MainQueue::shared();
  bool ran = false;
  auto id = q.asyncAfter(1s, [&] { ran = true; });
  EXPECT_TRUE(q.cancel(id));
  EXPECT_FALSE(q.cancel(id));
  VeskPlatform::MainQueueTesting::advance(q, 5s);
  EXPECT_FALSE(ran);
  EXPECT_EQ(q.pendingTimers(), 0u);
}

TEST_F(MainQueueTest, WorkPostedFromOtherThreadsRunsOnTheMainThreadInOrder) {
  auto& q = MainQueue::shared();
  std::vector<int> order;
  std::atomic<bool> offMain{false};
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i)
      q.async([&, i] {
        if (!q.isMainThread()) offMain = true;
        order.push_back(i);
      });
  });
  worker.join();
  EXPECT_TRUE(q.runUntil([&] { return order.size() == 100; }, 2000ms));
  EXPECT_FALSE(offMain);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST_F(MainQueueTest, RunReturnsAfterStop) {
  auto& q = MainQueue::shared();
  int n = 0;
  q.async([&] { ++n; });
  q.async([&] { q.stop(); });
  q.run();
  EXPECT_EQ(n, 1);
}
