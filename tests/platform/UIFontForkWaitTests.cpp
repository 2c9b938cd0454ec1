// A fork waits for the threads that the text library started for a measure and that are still at
// work, and for no other thread: one that the game or the SDK starts while pango works (a loader,
// the SDK's network thread) may run for the process's whole life, and every fork after it would
// wait its whole bound, with the other fork handlers' locks held. The measure's hook
// (UIFontTesting::setInsideTextLibraryCall) runs inside pango's calls, on the measuring thread.
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logging/OSLog.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIFontTesting.h"
#include "support/ChildProcess.h"

namespace {

using VeskPlatform::UIFont;
namespace UIFontTesting = VeskPlatform::UIFontTesting;

int threadId() { return static_cast<int>(::syscall(SYS_gettid)); }

bool contains(const std::vector<int>& ids, int id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Threads that stay until the object goes, each started by `start` (on whatever thread calls
// start()) and known by its id once it runs.
class LingeringThreads {
 public:
  ~LingeringThreads() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  // Starts one and waits until it runs; its id.
  int start(std::function<void()> first = {}) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::size_t index = ids_.size();
    ids_.push_back(0);
    threads_.emplace_back([this, index, first = std::move(first)] {
      if (first) first();
      std::unique_lock<std::mutex> lock(mutex_);
      ids_[index] = threadId();
      changed_.notify_all();
      changed_.wait(lock, [this] { return stop_; });
    });
    EXPECT_TRUE(changed_.wait_for(lock, std::chrono::minutes(1), [&] { return ids_[index] != 0; }));
    return ids_[index];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::vector<int> ids_;
  std::vector<std::thread> threads_;
};

// A thread of the game that starts threads when asked, while another thread measures, as a loader
// or the SDK's start-up does. `setUp` runs first on it (its name, its signal mask).
class GameThread {
 public:
  explicit GameThread(std::function<void()> setUp)
      : thread_([this, setUp = std::move(setUp)] {
          if (setUp) setUp();
          std::unique_lock<std::mutex> lock(mutex_);
          while (true) {
            changed_.wait(lock, [this] { return stop_ || asked_; });
            if (stop_) return;
            asked_ = false;
            lock.unlock();
            const int id = started_.start();
            lock.lock();
            startedId_ = id;
            changed_.notify_all();
          }
        }) {}
  ~GameThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  // Has the game thread start one lingering thread; its id once it runs.
  int startOne() {
    std::unique_lock<std::mutex> lock(mutex_);
    startedId_ = 0;
    asked_ = true;
    changed_.notify_all();
    EXPECT_TRUE(
        changed_.wait_for(lock, std::chrono::minutes(1), [this] { return startedId_ != 0; }));
    return startedId_;
  }

 private:
  LingeringThreads started_;  // outlives the game thread's loop
  std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false;
  bool stop_ = false;
  int startedId_ = 0;
  std::thread thread_;
};

class UIFontForkWait : public ::testing::Test {
 protected:
  void SetUp() override {
    // The measure is made before the hook is set, with the faces of the size most tests use.
    ASSERT_GT(UIFont::systemFont(15).sizeOfText("made 分享").width, 0);
    // A fork waits as long as the threads it waits for take, however busy the machine: the tests
    // that want the bound to run out set a short one.
    UIFontTesting::setForkWaitBound(std::chrono::minutes(1));
  }
  void TearDown() override {
    UIFontTesting::setInsideTextLibraryCall({});
    UIFontTesting::setThreadListing({});
    UIFontTesting::setForkWaitBound(std::chrono::seconds(2));
    VeskPlatform::OSLog::setObserver({});
  }
  // Forks a child that ends at once and waits for it.
  static void forkAChild() {
    const auto child = VeskTesting::forkChild([] { return 0; });
    ASSERT_TRUE(child);
    EXPECT_EQ(VeskTesting::failureOf(*child, std::chrono::seconds(60)), "");
  }
};

// Thread names as the kernel keeps them: at most 15 characters.
std::string ownName() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

TEST_F(UIFontForkWait, AForkDoesNotWaitForAThreadAnotherThreadStartedDuringAMeasure) {
  const std::string measuringName = ownName();
  struct Case {
    const char* game;
    std::function<void()> setUp;
  };
  const std::vector<Case> cases = {
      // Unnamed threads keep the name of the thread that made them, the measuring one's here.
      {"named like the measuring thread",
       [&] { ::pthread_setname_np(::pthread_self(), measuringName.c_str()); }},
      {"named on its own", [] { ::pthread_setname_np(::pthread_self(), "loader"); }},
      // A thread that takes no signals, as a sanitizer's own or a game's audio thread.
      {"named like the measuring thread, blocking every signal",
       [&] {
         sigset_t all;
         ::sigfillset(&all);
         ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
         ::pthread_setname_np(::pthread_self(), measuringName.c_str());
       }},
  };
  int round = 0;
  for (const auto& game : cases) {
    SCOPED_TRACE(game.game);
    GameThread thread(game.setUp);
    std::vector<int> strays;
    UIFontTesting::setInsideTextLibraryCall([&] { strays.push_back(thread.startOne()); });
    // A size and a text no measure of this process used: pango starts threads of its own too.
    const double size = 30.5 + round++;
    ASSERT_GT(UIFont::systemFont(size).sizeOfText("Stray 分享 " + std::to_string(size)).width, 0);
    UIFontTesting::setInsideTextLibraryCall({});
    ASSERT_FALSE(strays.empty());
    forkAChild();
    const auto wait = UIFontTesting::lastForkWait();
    EXPECT_FALSE(wait.boundRanOut);
    for (const int stray : strays) EXPECT_FALSE(contains(wait.waitedFor, stray)) << stray;
  }
}

// A thread that the measuring thread starts inside a pango call stands for one of pango's own (it
// carries what they carry, and nobody joins it). It ends a while after the fork began: the fork
// waits for it, also when a read of the process's threads leaves it out, as a read of /proc does
// when a thread listed before it ends during the read.
std::atomic<bool> forking{false};

TEST_F(UIFontForkWait, AForkWaitsForTheLibrarysThreadsUntilTheyEnd) {
  // Registered after the measure's handler, so run before it at a fork.
  static const bool registered =
      ::pthread_atfork([] { forking = true; }, [] { forking = false; }, nullptr) == 0;
  ASSERT_TRUE(registered);
  struct Case {
    const char* reads;
    int leftOutAfterTheCall;    // reads after the call that leave the thread out
    bool leftOutDuringTheFork;  // every read while the fork waits leaves it out
  };
  const Case cases[] = {{"whole", 0, false},
                        {"the first after the call leaves it out", 1, false},
                        {"every one during the fork leaves it out", 0, true}};
  int round = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.reads);
    // Shared with the listing and the thread, which may outlive this round when it fails.
    struct Helper {
      std::atomic<int> id{0};
      std::atomic<bool> ended{false};
      std::atomic<int> leftOut{0};
    };
    const auto helper = std::make_shared<Helper>();
    helper->leftOut = test.leftOutAfterTheCall;
    UIFontTesting::setThreadListing([test, helper](std::vector<int> ids) {
      const auto at = std::find(ids.begin(), ids.end(), helper->id.load());
      if (at == ids.end()) return ids;
      if ((forking && test.leftOutDuringTheFork) || (!forking && helper->leftOut > 0)) {
        if (!forking) --helper->leftOut;
        ids.erase(at);
      }
      return ids;
    });
    UIFontTesting::setInsideTextLibraryCall([helper] {
      if (helper->id != 0) return;
      std::thread([helper] {
        helper->id = threadId();
        while (!forking) std::this_thread::yield();
        // Its last work, as pango's threads let fontconfig's objects go.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        helper->ended = true;
      }).detach();
      while (helper->id == 0) std::this_thread::yield();
    });
    // A text no measure of this process laid out yet: the measure calls pango.
    ASSERT_GT(UIFont::systemFont(15).sizeOfText("Helper 分享 " + std::to_string(round++)).width, 0);
    UIFontTesting::setInsideTextLibraryCall({});
    ASSERT_NE(helper->id, 0);
    EXPECT_EQ(helper->leftOut, 0);
    forkAChild();
    UIFontTesting::setThreadListing({});
    EXPECT_TRUE(helper->ended) << "the fork went ahead while the library's thread was at work";
    const auto wait = UIFontTesting::lastForkWait();
    EXPECT_TRUE(contains(wait.waitedFor, helper->id)) << helper->id;
    EXPECT_FALSE(wait.boundRanOut);
    // Gone before the next case's fork.
    while (!helper->ended) std::this_thread::yield();
  }
}

// The measure reads the process's threads before and after each pango call, and again until two
// reads in a row agree. A thread that ends between two reads costs it one read more, not as many as
// it may make; threads that end during every read keep it reading a bounded while only.
TEST_F(UIFontForkWait, AThreadThatEndsBetweenTwoReadsCostsTheMeasureOneReadMore) {
  const int self = threadId();
  // The reads of one measure of a new text. The listing stands for the process's threads: only the
  // measuring thread, and in the first `endedInReads` reads one more, that has ended by the next.
  const auto readsOfAMeasure = [&](int round, int endedInReads) {
    auto reads = std::make_shared<std::atomic<int>>(0);
    UIFontTesting::setThreadListing([self, reads, endedInReads](std::vector<int>) {
      const int read = (*reads)++;
      if (read < endedInReads) return std::vector<int>{self, 1'000'000'000 + read};
      return std::vector<int>{self};
    });
    // A text no measure of this process laid out yet, in the faces SetUp loaded: the measure calls
    // pango, which starts no thread of its own for it (none that a later fork must wait for).
    EXPECT_GT(UIFont::systemFont(15).sizeOfText("Reads 分享 " + std::to_string(round)).width, 0);
    UIFontTesting::setThreadListing({});
    return reads->load();
  };
  const int steady = readsOfAMeasure(0, 0);
  // Each pango call: two reads that agree before it and two after.
  ASSERT_GT(steady, 0);
  ASSERT_EQ(steady % 4, 0) << steady;
  EXPECT_EQ(readsOfAMeasure(1, 1), steady + 1) << "one ended before the second read";
  // A thread that ends during each read: each call reads its most, and the measure ends.
  const int everyRead = readsOfAMeasure(2, 1'000'000);
  EXPECT_GT(everyRead, steady + 1);
  EXPECT_LE(everyRead, steady * 10) << steady;
}

// A thread of the library that is still at work when the bound runs out: one line says what the
// fork waited for, the fork goes on, and the next fork does not wait for it again.
TEST_F(UIFontForkWait, WhenTheBoundRunsOutOneLineSaysSoAndTheForkGoesOn) {
  std::mutex mutex;
  std::vector<std::string> lines;
  VeskPlatform::OSLog::setObserver([&](const VeskPlatform::OSLog::Entry& entry) {
    std::lock_guard<std::mutex> lock(mutex);
    if (entry.category == "UIKit") lines.push_back(entry.text);
  });
  UIFontTesting::setForkWaitBound(std::chrono::milliseconds(50));
  auto stuck = std::make_unique<LingeringThreads>();
  int stuckId = 0;
  UIFontTesting::setInsideTextLibraryCall([&] {
    if (stuckId == 0) stuckId = stuck->start();
  });
  ASSERT_GT(UIFont::systemFont(15).sizeOfText("Stuck 分享").width, 0);
  UIFontTesting::setInsideTextLibraryCall({});
  forkAChild();
  auto wait = UIFontTesting::lastForkWait();
  EXPECT_TRUE(wait.boundRanOut);
  // Besides pango's own threads of that measure, if any still ran.
  EXPECT_TRUE(contains(wait.waitedFor, stuckId)) << stuckId;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(std::to_string(stuckId)), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("text library"), std::string::npos) << lines[0];
  }
  forkAChild();
  wait = UIFontTesting::lastForkWait();
  EXPECT_FALSE(wait.boundRanOut);
  EXPECT_TRUE(wait.waitedFor.empty());
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
