#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/MainQueueForkTesting.h"
#include "platform/foundation/ManualClock.h"
#include "platform/storekit/AsyncStore.h"
#include "platform/storekit/PaymentQueue.h"
#include "support/BusyThreads.h"
#include "support/ChildProcess.h"
#include "support/StoreKitFixture.h"
#include "support/TestApp.h"
#include "support/listener/OwnProcess.h"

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

namespace {

// Work that posts itself again each time it runs, or schedules itself with no delay on the manual
// clock (where time stands still), or a chain of slices that each post the next, for `runs` runs.
// A run count far above MainQueue::kDrainPassLimit stands for work that never stops: the count
// only makes a queue that never returns fail the test instead of hanging it.
// A watchdog, for a call that must return while the work goes on: past `watchdog` runs the work
// stops posting itself and throws Overran, which ends the call that ran it (a call that waits for
// its time-out, or looks at nothing else, would otherwise hold the test).
struct Reposting {
  enum class Way { post, timerWithNoDelay };
  struct Overran : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  MainQueue& queue;
  Way way;
  std::size_t runs;
  std::size_t watchdog = 0;  // none when 0
  std::size_t ran = 0;

  void start() { again(); }
  void again() {
    const auto next = [this] {
      ++ran;
      if (watchdog > 0 && ran > watchdog) {
        throw Overran("ran " + std::to_string(ran) + " times in one call");
      }
      if (ran < runs) again();
    };
    if (way == Way::post)
      queue.async(next);
    else
      queue.asyncAfter(0s, next);
  }
  // Ends it: what is left queued runs once without posting more.
  void stop() {
    runs = 0;
    watchdog = 0;
    queue.drain();
  }
};

constexpr std::size_t kLimit = MainQueue::kDrainPassLimit;
constexpr std::size_t kNeverEnding = 100 * kLimit;

}  // namespace

// drain() runs a chain of work that each pass leaves to the next to its end up to
// kDrainPassLimit passes, and returns after that many when the work goes on posting itself,
// leaving the rest ready.
TEST_F(MainQueueTest, DrainReturnsAfterItsPassLimitWhileWorkKeepsPostingItself) {
  auto& q = MainQueue::shared();
  struct Case {
    const char* name;
    Reposting::Way way;
    std::size_t runs;
    std::size_t firstDrain;  // what the first drain() runs, then the second
    std::size_t secondDrain;
  };
  const std::vector<Case> cases = {
      {"a chain shorter than the limit", Reposting::Way::post, kLimit - 1, kLimit - 1, 0},
      {"a chain as long as the limit", Reposting::Way::post, kLimit, kLimit, 0},
      {"a chain one longer", Reposting::Way::post, kLimit + 1, kLimit, 1},
      {"timers one longer", Reposting::Way::timerWithNoDelay, kLimit + 1, kLimit, 1},
      {"a task that posts itself for ever", Reposting::Way::post, kNeverEnding, kLimit, kLimit},
      {"a timer that schedules itself for ever", Reposting::Way::timerWithNoDelay, kNeverEnding,
       kLimit, kLimit},
  };
  for (const auto& c : cases) {
    Reposting work{q, c.way, c.runs};
    work.start();
    EXPECT_EQ(q.drain(), c.firstDrain) << c.name;
    EXPECT_EQ(work.ran, c.firstDrain) << c.name;
    EXPECT_EQ(q.drain(), c.secondDrain) << c.name;
    EXPECT_EQ(work.ran, c.firstDrain + c.secondDrain) << c.name;
    work.stop();
    EXPECT_EQ(q.drain(), 0u) << c.name;
  }

  // The manual clock's advance, which drains at each stop and at the end, returns too while a
  // task posts itself, and fires the timer it steps to on the way.
  Reposting work{q, Reposting::Way::post, kNeverEnding};
  work.start();
  bool fired = false;
  q.asyncAfter(1s, [&] { fired = true; });
  VeskPlatform::MainQueueTesting::advance(q, 2s);
  EXPECT_TRUE(fired);
  EXPECT_LT(work.ran, kNeverEnding);
  work.stop();
}

// runUntil() looks at `done` between passes, and at its time-out, also while work keeps posting
// itself: it returns once `done` is true (the time-out then is only a hang guard), and at its
// time-out when it never is (a short one). Either way it then drains what is ready, as drain()
// does, so what the last task posted has run. The work's watchdog ends a call that goes on past
// that: after the drain's passes when `done` was true, after far more passes than a millisecond
// holds when it never is.
TEST_F(MainQueueTest, RunUntilReturnsWhileWorkKeepsPostingItself) {
  auto& q = MainQueue::shared();
  // The call's result, or nothing when the watchdog ended it (then the test fails saying `what`).
  const auto watched = [](const std::function<bool()>& call,
                          const std::string& what) -> std::optional<bool> {
    try {
      return call();
    } catch (const Reposting::Overran& overran) {
      ADD_FAILURE() << what << " (the work " << overran.what() << ")";
      return std::nullopt;
    }
  };
  for (const auto way : {Reposting::Way::post, Reposting::Way::timerWithNoDelay}) {
    const std::string name = way == Reposting::Way::post ? "posts" : "schedules with no delay";
    {
      // Three passes, then one drain.
      Reposting work{q, way, kNeverEnding, 3 + kLimit};
      work.start();
      int looks = 0;
      bool followUp = false;
      const auto returned = watched(
          [&] {
            return q.runUntil(
                [&] {
                  if (++looks == 3) q.async([&] { followUp = true; });
                  return looks >= 3;
                },
                30s);
          },
          name + ": runUntil did not return when `done` became true");
      EXPECT_EQ(returned, std::optional<bool>(true)) << name;
      EXPECT_EQ(looks, 3) << name;
      EXPECT_TRUE(followUp) << name;
      EXPECT_EQ(work.ran, 3 + kLimit) << name;
      work.stop();
    }
    {
      Reposting work{q, way, kNeverEnding, kNeverEnding / 2};
      work.start();
      const auto returned = watched([&] { return q.runUntil([] { return false; }, 1ms); },
                                    name + ": runUntil did not return at its time-out");
      EXPECT_EQ(returned, std::optional<bool>(false)) << name;
      work.stop();
    }
  }
}

namespace {
// What the holding thread of the test below waits for: the fork about to take the queue's lock, or
// the fork returned in the parent.
std::mutex gForkMutex;
std::condition_variable gForkChanged;
bool gForkWaits = false;
bool gForkReturned = false;
void forkWaitsForTheLock() {
  {
    std::lock_guard<std::mutex> lock(gForkMutex);
    gForkWaits = true;
  }
  gForkChanged.notify_all();
}
}  // namespace

// A child forked while another thread of the parent holds the main queue's lock (as a thread that
// posts does for a moment) posts to its queue and runs the task: the fork waited for the lock.
// The holding thread lets go when the fork is about to take the lock, or else once the fork has
// returned in the parent (a fork that does not wait for the lock copies it held, whatever the
// timing).
TEST(MainQueueFork, AChildForkedWhileAThreadHoldsTheQueuesLockPostsAndRunsATask) {
  VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
  VeskTesting::TestApp app;
  auto& q = MainQueue::shared();
  MainQueueForkTesting::setBeforeForkTakesLock(&forkWaitsForTheLock);
  for (int round = 0; round < 5; ++round) {
    {
      std::lock_guard<std::mutex> lock(gForkMutex);
      gForkWaits = gForkReturned = false;
    }
    std::mutex heldMutex;
    std::condition_variable heldChanged;
    bool held = false, letGo = false;
    // Detached, its end waited for through `letGo`: a joinable thread that a forked child does
    // not have is a leak to the thread sanitizer when the child ends.
    std::thread([&] {
      auto queueLock = MainQueueForkTesting::holdLock();
      {
        std::lock_guard<std::mutex> lock(heldMutex);
        held = true;
      }
      heldChanged.notify_all();
      {
        std::unique_lock<std::mutex> lock(gForkMutex);
        gForkChanged.wait(lock, [] { return gForkWaits || gForkReturned; });
      }
      queueLock.unlock();
      std::lock_guard<std::mutex> lock(heldMutex);
      letGo = true;
      heldChanged.notify_all();
    }).detach();
    {
      std::unique_lock<std::mutex> lock(heldMutex);
      heldChanged.wait(lock, [&] { return held; });
    }
    const auto child = VeskTesting::forkChild([&] {
      bool ran = false;
      q.async([&] { ran = true; });
      q.runUntilIdle();
      return ran ? 0 : 1;
    });
    {
      std::lock_guard<std::mutex> lock(gForkMutex);
      gForkReturned = true;
    }
    gForkChanged.notify_all();
    {
      std::unique_lock<std::mutex> lock(heldMutex);
      heldChanged.wait(lock, [&] { return letGo; });
    }
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(VeskTesting::failureOf(*child, std::chrono::seconds(30)), "") << "round " << round;
  }
  MainQueueForkTesting::setBeforeForkTakesLock(nullptr);
}

// Children forked while game threads post to the main queue (and the main thread runs it) post to
// their queue and run the task; none waits for ever.
TEST(MainQueueFork, ChildrenForkedWhileThreadsPostNeverWaitForTheQueuesLock) {
  VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
  if (!VeskTesting::kForkWhileThreadsAllocate) {
    GTEST_SKIP() << "the sanitizer's allocator is not locked across a fork";
  }
  VeskTesting::TestApp app;
  auto& q = MainQueue::shared();
  std::atomic<std::size_t> ran{0};
  VeskTesting::BusyThreads posters;
  for (int t = 0; t < 4; ++t) {
    posters.add([&] {
      q.async([&] { ++ran; });
      std::this_thread::yield();
    });
  }
  for (int c = 0; c < 60; ++c) {
    ASSERT_TRUE(posters.waitForSteps(50, std::chrono::seconds(30))) << "the threads stopped";
    q.runUntilIdle();
    const auto child = VeskTesting::forkChild([&] {
      bool mine = false;
      q.async([&] { mine = true; });
      q.runUntilIdle();
      return mine ? 0 : 1;
    });
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(VeskTesting::failureOf(*child, std::chrono::seconds(30)), "") << "child " << c;
  }
  posters.stop();
  q.drain();
  EXPECT_GT(ran.load(), 0u);
}

// A child forked while a thread of the parent waits in runUntil() for work: in the child, its
// main thread waits for work and another thread posts it, round after round; each post wakes it.
// The parent's waiting thread is not in the child, and must not hold up the child's wake-ups.
TEST(MainQueueFork, AChildWaitsAndIsWokenWhileTheParentsMainThreadWaitedAtTheFork) {
  VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
  if (!VeskTesting::kThreadsInAForkedChild) {
    GTEST_SKIP() << "the thread sanitizer starts no thread in a forked child";
  }
  VeskTesting::TestApp app;
  auto& q = MainQueue::shared();
  std::atomic<bool> parentDone{false};
  std::atomic<bool> parentWaits{false};
  std::thread parentMain([&] {
    q.runUntil(
        [&] {
          parentWaits = true;
          return parentDone.load();
        },
        std::chrono::minutes(10));
  });
  while (!parentWaits) std::this_thread::yield();
  const auto child = VeskTesting::forkChild([&] {
    for (int round = 0; round < 20; ++round) {
      std::atomic<bool> looked{false};
      bool done = false;
      std::thread poster([&] {
        while (!looked) std::this_thread::yield();
        q.async([&] { done = true; });
      });
      const bool woken = q.runUntil(
          [&] {
            looked = true;
            return done;
          },
          std::chrono::minutes(10));
      poster.join();
      if (!woken) return 1;
    }
    return 0;
  });
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(VeskTesting::failureOf(*child, std::chrono::seconds(30)), "");
  parentDone = true;
  q.async([] {});
  parentMain.join();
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
