// A forked copy of a game's process, made while other threads of the game are in store calls:
// it never waits for a lock those threads held, ends without waiting for the store's thread, and
// a payment made in it fails at once with a store error (it has no store thread, and shares the
// kept transactions with the process it was forked from).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/StoreKitKeptBacklog.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/JSONText.h"
#include "platform/foundation/MainQueue.h"
#include "platform/logging/OSLog.h"
#include "platform/storekit/AsyncStore.h"
#include "platform/storekit/PaymentQueue.h"
#include "platform/storekit/Store.h"
#include "platform/storekit/StoreScripting.h"
#include "platform/storekit/TaskPool.h"
#include "support/ChildProcess.h"
#include "support/StoreKitFixture.h"
#include "support/listener/OwnProcess.h"

using namespace VeskPlatform;
using namespace VeskPlatform::StoreKit;
using State = SKPaymentTransactionState;
using VeskTesting::RecordingObserver;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The forked child's exit status, and whether this process is one.
int gChildStatus = 0;
bool gInForkedChild = false;

// Registered before the store's exit handler, so that in a forked child it runs after that one
// (the newest runs first) and ends the child there: what only the parent's threads referenced at
// the fork would be leaks to the leak checker's exit handler, which comes last.
void endForkedChild() {
  if (gInForkedChild) ::_exit(gChildStatus);
}

// Threads of the game that make store calls without end: each takes one of the locks a forked
// child needs (the store's state, the views' state, the task pool). None writes a file, posts to
// the main queue or logs, so what a child waits for can only be the store's. Besides, a task of
// the game runs on the task pool all along.
class BusyStoreThreads {
 public:
  explicit BusyStoreThreads(std::shared_ptr<SKPaymentTransaction> view) {
    TaskPool::detached([this] {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    const std::vector<std::function<void()>> calls = {
        [] { (void)Store::shared().unfinishedTransactions(); },
        [] {
          (void)Product::products({"gems.small", "gems.large"});
        },
        [] { (void)SKPaymentQueue::defaultQueue().transactions(); },
        [view] {
          (void)view->transactionState();
          (void)view->transactionIdentifier();
        },
        [] { (void)TaskPool::waitUntilIdle(std::chrono::milliseconds(0)); },
    };
    for (const auto& call : calls) {
      threads_.emplace_back([this, call] {
        while (!stop_) {
          if (pause_) {
            ++parked_;
            while (pause_ && !stop_) std::this_thread::yield();
            --parked_;
            continue;
          }
          call();
          ++calls_;
        }
      });
    }
  }
  ~BusyStoreThreads() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
    EXPECT_TRUE(TaskPool::waitUntilIdle(std::chrono::seconds(30)));
  }
  // True once every thread has made calls since it started.
  bool busy(long atLeast) const { return calls_ >= atLeast; }
  // Parks them between two calls, for a fork that must find none of them inside one.
  bool park() {
    pause_ = true;
    const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
    while (parked_ < static_cast<int>(threads_.size())) {
      if (SteadyClock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  void unpark() { pause_ = false; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> pause_{false};
  std::atomic<int> parked_{0};
  std::atomic<long> calls_{0};
  std::vector<std::thread> threads_;
};

// Runs `child` in a forked copy of this process while the busy threads run, and returns its exit
// status: what `child` returned, once the exit handlers it inherited have run. Nothing when it has
// not ended within the bound; it is killed then.
std::optional<int> statusOfForkedChild(BusyStoreThreads& busy, const std::function<int()>& child) {
  // Under a sanitizer (kForkWhileThreadsAllocate) the busy threads are parked between store calls
  // at the fork; the other builds fork while they are inside them.
  if (!VeskTesting::kForkWhileThreadsAllocate && !busy.park()) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    gInForkedChild = true;
    gChildStatus = child();
    std::exit(gChildStatus);  // runs the exit handlers the child inherited
  }
  busy.unpark();
  if (pid < 0) return std::nullopt;
  const auto deadline = SteadyClock::now() + std::chrono::seconds(60);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (SteadyClock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return status;
}

// The store's error lines written from now on, in this process.
class StoreErrorLines {
 public:
  StoreErrorLines() {
    OSLog::setOutputDescriptor(-1);  // the child's lines go here only
    OSLog::setObserver([this](const OSLog::Entry& entry) {
      if (entry.category == "StoreKit" && entry.type == OSLogType::error)
        texts.push_back(entry.text);
    });
  }
  ~StoreErrorLines() { OSLog::setObserver(nullptr); }
  bool any(const std::string& part) const {
    for (const auto& text : texts) {
      if (text.find(part) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::string> texts;
};

// How many transactions are kept unfinished on disk (-1: the kept file does not read).
long keptInFile() {
  const auto kept = VeskTesting::keptOnDisk();
  return kept ? static_cast<long>(kept->size()) : -1;
}

// A forked child's checks: the first that fails gives the child's exit status.
enum ChildFailure {
  kNoAnswer = 10,
  kNotFailed,
  kNotAStoreError,
  kCharged,
  kNoLine,
  kNotThrown,
  kStillKept,
  kStillUnfinished,
  kNotIdle,
};

class StoreKitForkTest : public VeskTesting::StoreKitTest {
 protected:
  void SetUp() override {
    VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
    // Before the store's exit handler, which the first charge below registers.
    ASSERT_EQ(std::atexit(&endForkedChild), 0);
    VeskTesting::StoreKitTest::SetUp();
  }
};

}  // namespace

TEST_F(StoreKitForkTest, AForkedChildNeverWaitsForWhatTheGamesThreadsHeldAndTakesNoPayment) {
  // Three purchases of the observer interface (the first charge registers the store's exit
  // handler). The first is finished and written by the store's thread; the store's thread holds
  // the write that follows the finish of the third (taken, not written) through the forks; the
  // second stays unfinished.
  auto observer = std::make_shared<RecordingObserver>();
  SKPaymentQueue::defaultQueue().addTransactionObserver(observer);
  for (const char* tag : {"first", "second", "third"})
    SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", tag, 1});
  drainMainQueue();
  std::vector<std::shared_ptr<SKPaymentTransaction>> purchased;
  for (const auto& seen : observer->seen) {
    if (seen.state == State::purchased) purchased.push_back(seen.transaction);
  }
  ASSERT_EQ(purchased.size(), 3u);
  SKPaymentQueue::defaultQueue().finishTransaction(purchased[0]);
  ASSERT_TRUE(VeskTesting::storeSettles());
  ASSERT_EQ(keptInFile(), 2);
  StoreScripting scripting;
  scripting.holdKeptFileWrites();
  SKPaymentQueue::defaultQueue().finishTransaction(purchased[2]);
  const auto held = SteadyClock::now() + std::chrono::seconds(30);
  while (scripting.heldKeptFileWrites() == 0) {
    ASSERT_LT(SteadyClock::now(), held) << "the store's thread never wrote";
    std::this_thread::yield();
  }
  const auto unfinished = purchased[1];
  const std::size_t chargedBefore = Store::shared().chargedTransactions().size();

  struct Case {
    const char* name;
    std::function<int()> child;
  };
  const std::vector<Case> cases = {
      {"touches nothing of the store and exits", []() -> int { return 0; }},
      {"pays through the transaction observer",
       [&]() -> int {
         StoreErrorLines lines;
         auto buyer = std::make_shared<RecordingObserver>();
         SKPaymentQueue::defaultQueue().addTransactionObserver(buyer);
         SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "in-the-child", 1});
         const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
         const auto answer = [&]() -> const RecordingObserver::Seen* {
           for (const auto& seen : buyer->seen) {
             if (seen.transaction->payment().applicationUsername == "in-the-child" &&
                 seen.state != State::purchasing) {
               return &seen;
             }
           }
           return nullptr;
         };
         while (!answer()) {
           if (SteadyClock::now() > deadline) return kNoAnswer;
           MainQueue::shared().drain();
         }
         if (answer()->state != State::failed) return kNotFailed;
         if (answer()->errorDomain != kSKErrorDomain) return kNotAStoreError;
         if (Store::shared().chargedTransactions().size() != chargedBefore) return kCharged;
         if (!lines.any("forked")) return kNoLine;
         return 0;
       }},
      {"pays through the asynchronous interface",
       [&]() -> int {
         StoreErrorLines lines;
         try {
           Product::products({"gems.small"}).at(0).purchase(PurchaseOptions{});
           return kNotThrown;
         } catch (const StoreKitException& e) {
           if (e.error.domain != kStoreKitErrorDomain) return kNotAStoreError;
         }
         if (Store::shared().chargedTransactions().size() != chargedBefore) return kCharged;
         if (!lines.any("forked")) return kNoLine;
         return 0;
       }},
      {"waits for the store to be idle: what the other process's threads run is theirs",
       []() -> int {
         return Store::shared().waitUntilIdle(std::chrono::milliseconds(0)) ? 0 : kNotIdle;
       }},
      {"finishes the unfinished transaction, which the file shows when it ends",
       [&]() -> int {
         SKPaymentQueue::defaultQueue().finishTransaction(unfinished);
         if (!Store::shared().unfinishedTransactions().empty()) return kStillUnfinished;
         if (keptInFile() != 0) return kStillKept;
         return 0;
       }},
  };

  auto busy = std::make_unique<BusyStoreThreads>(unfinished);
  const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
  while (!busy->busy(1000)) ASSERT_LT(SteadyClock::now(), deadline) << "the threads make no calls";
  constexpr int kRounds = 15;
  for (const Case& c : cases) {
    for (int round = 0; round < kRounds; ++round) {
      const auto status = statusOfForkedChild(*busy, c.child);
      ASSERT_TRUE(status) << c.name << ": the child hung, round " << round;
      ASSERT_TRUE(WIFEXITED(*status)) << c.name << ": status " << *status << ", round " << round;
      ASSERT_EQ(WEXITSTATUS(*status), 0) << c.name << ", round " << round;
    }
  }
  busy.reset();
  // The parent's store goes on: its thread appends the held finish and charges. The children's
  // finish of the second transaction is kept too: an append of the parent's never takes it back.
  scripting.releaseKeptFileWrites();
  ASSERT_TRUE(VeskTesting::storeSettles());
  EXPECT_EQ(keptInFile(), 0);
  const auto before = observer->seen.size();
  SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "after", 1});
  drainMainQueue();
  ASSERT_EQ(observer->seen.size(), before + 2);
  EXPECT_EQ(observer->seen.back().state, State::purchased);
  SKPaymentQueue::defaultQueue().removeTransactionObserver(observer);
}
