#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ManualClock.h"
#include "platform/storekit/AsyncStore.h"
#include "platform/storekit/PaymentQueue.h"
#include "support/StoreKitFixture.h"
#include "support/TestApp.h"

using namespace VeskPlatform;
using namespace std::chrono_literals;

// Each test starts on an empty queue: the queue lives for the process, and a test program run
// whole shares it between tests.
class MainQueueTest : public VeskTesting::AppTest {
 protected:
  void SetUp() override { MainQueue::shared().drain(); }
};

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

// A frame's pass runs what was ready when it began. Work that becomes ready during the pass, in
// each way it can, runs in the next pass and not in this one.
TEST_F(MainQueueTest, APassLeavesWhatBecameReadyDuringItToTheNextPass) {
  auto& q = MainQueue::shared();
  std::vector<std::string> ran;
  const auto later = [&] { ran.push_back("later"); };
  struct Case {
    const char* name;
    std::function<void()> arrange;  // leaves one piece of work ready that makes `later` ready
  };
  const std::vector<Case> cases = {
      {"a task that posts a task", [&] { q.async([&] { q.async(later); }); }},
      {"a task that schedules a timer with no delay",
       [&] { q.async([&] { q.asyncAfter(0s, later); }); }},
      {"a due timer that posts a task", [&] { q.asyncAfter(0s, [&] { q.async(later); }); }},
      {"a due timer that schedules a timer with no delay",
       [&] { q.asyncAfter(0s, [&] { q.asyncAfter(0s, later); }); }},
      {"a timer that becomes due while the pass runs",
       [&] {
         q.asyncAfter(1s, later);
         q.async([&] { app.clock()->advance(1s); });
       }},
  };
  for (const auto& c : cases) {
    ran.clear();
    c.arrange();
    EXPECT_EQ(q.runUntilIdle(), 1u) << c.name;
    EXPECT_TRUE(ran.empty()) << c.name;
    EXPECT_EQ(q.runUntilIdle(), 1u) << c.name;
    EXPECT_EQ(ran, std::vector<std::string>{"later"}) << c.name;
    EXPECT_EQ(q.runUntilIdle(), 0u) << c.name;
    EXPECT_EQ(q.pendingTimers(), 0u) << c.name;
  }
}

// In a pass, posted tasks run in posting order, then due timers in due order (two due at the same
// time in scheduling order); a timer that a task of the pass cancels and one not yet due stay out.
TEST_F(MainQueueTest, APassRunsTasksInPostingOrderThenDueTimersInDueOrder) {
  auto& q = MainQueue::shared();
  std::vector<std::string> ran;
  const auto note = [&](const char* name) { return [&ran, name] { ran.push_back(name); }; };
  q.asyncAfter(3s, note("timer 3s"));
  q.asyncAfter(1s, note("timer 1s"));
  q.asyncAfter(2s, note("timer 2s a"));
  const auto cancelled = q.asyncAfter(1500ms, note("timer 1.5s"));
  q.asyncAfter(5s, note("timer 5s"));
  q.asyncAfter(2s, note("timer 2s b"));
  q.async(note("task 1"));
  q.async([&] {
    ran.push_back("task 2");
    q.cancel(cancelled);
  });
  q.async(note("task 3"));
  app.clock()->advance(3s);

  EXPECT_EQ(q.runUntilIdle(), 7u);
  EXPECT_EQ(ran, (std::vector<std::string>{"task 1", "task 2", "task 3", "timer 1s", "timer 2s a",
                                           "timer 2s b", "timer 3s"}));
  EXPECT_EQ(q.pendingTimers(), 1u);
  VeskPlatform::MainQueueTesting::advance(q, 2s);
  EXPECT_EQ(ran.back(), "timer 5s");
}

// drain() runs pass after pass until nothing is ready: a chain of work that each pass would leave
// to the next runs whole and in order, a timer made due on the way included; later timers wait.
TEST_F(MainQueueTest, DrainRunsPassesUntilNothingIsReady) {
  auto& q = MainQueue::shared();
  std::vector<std::string> ran;
  q.asyncAfter(10s, [&] { ran.push_back("not due"); });
  q.asyncAfter(1s, [&] { ran.push_back("made due"); });
  q.async([&] {
    ran.push_back("task");
    q.async([&] {
      ran.push_back("posted");
      q.asyncAfter(0s, [&] {
        ran.push_back("timer");
        q.async([&] {
          ran.push_back("clock moved");
          app.clock()->advance(1s);
        });
      });
    });
  });

  EXPECT_EQ(q.drain(), 5u);
  EXPECT_EQ(ran, (std::vector<std::string>{"task", "posted", "timer", "clock moved", "made due"}));
  EXPECT_EQ(q.pendingTimers(), 1u);
  EXPECT_EQ(q.drain(), 0u);
}

// The host's loops keep going while a pass leaves work ready: run() and runUntil() both see a
// chain through timers with no delay on the manual clock to its end, with no wait in between.
TEST_F(MainQueueTest, RunAndRunUntilGoOnWhileAPassLeavesWorkReady) {
  auto& q = MainQueue::shared();
  int steps = 0;
  std::function<void()> step = [&] {
    if (++steps < 5) q.asyncAfter(0s, step);
  };
  q.async(step);
  EXPECT_TRUE(q.runUntil([&] { return steps == 5; }, 60s));

  // run() ends on the chain's stop; a helper stops it too, after a generous bound, should it wait
  // for posted work while a timer is due.
  steps = 0;
  std::atomic<bool> stoppedByChain{false};
  step = [&] {
    if (++steps < 5) {
      q.asyncAfter(0s, step);
    } else {
      stoppedByChain = true;
      q.stop();
    }
  };
  q.asyncAfter(0s, step);
  std::atomic<bool> returned{false};
  std::thread rescue([&] {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!returned && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    if (!returned) q.async([&] { q.stop(); });
  });
  q.run();
  returned = true;
  rescue.join();
  EXPECT_TRUE(stoppedByChain);
  EXPECT_EQ(steps, 5);
  q.drain();
}

// The store hands a backlog of unfinished purchases to a new observer a slice per main-queue
// task; with frames of one pass each, the backlog spreads over frames, a slice at most per frame.
class MainQueueStoreTest : public VeskTesting::StoreKitTest {};

TEST_F(MainQueueStoreTest, AStoreBacklogSpreadsOverFramesASliceAtMostPerFrame) {
  using namespace VeskPlatform::StoreKit;
  constexpr std::size_t kBacklog = 40;
  constexpr std::size_t kMaxSlice = 16;
  const Product gems = Product::products({"gems.small"}).at(0);
  for (std::size_t i = 0; i < kBacklog; ++i)
    ASSERT_TRUE(gems.purchase(PurchaseOptions{}).verification.has_value());
  drainMainQueue();
  ASSERT_EQ(Store::shared().unfinishedTransactions().size(), kBacklog);

  auto observer = std::make_shared<VeskTesting::RecordingObserver>();
  SKPaymentQueue::defaultQueue().addTransactionObserver(observer);
  std::vector<std::size_t> perFrame;
  for (int frame = 0; frame < 100 && observer->seen.size() < kBacklog; ++frame) {
    const std::size_t before = observer->seen.size();
    MainQueue::shared().runUntilIdle();
    perFrame.push_back(observer->seen.size() - before);
  }
  ASSERT_EQ(observer->seen.size(), kBacklog);
  EXPECT_GE(perFrame.size(), (kBacklog + kMaxSlice - 1) / kMaxSlice);
  for (const std::size_t delivered : perFrame) EXPECT_LE(delivered, kMaxSlice);
  SKPaymentQueue::defaultQueue().removeTransactionObserver(observer);
}
