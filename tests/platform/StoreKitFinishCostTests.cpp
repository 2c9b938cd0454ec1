// What a finish costs the store with a short and a long backlog of unfinished transactions, counted
// as the kept transactions and queue views the store looked at or copied for it
// (StoreScripting::transactionsVisited): a count that load cannot change. A finish, and the lookup
// by identifier that the store drivers finish through, cost the same with ten or thousands
// unfinished, and leave the others as they were: their order in the queue, in the store and in the
// kept file of the next run. Draining a backlog writes, counted at the file layer, what the
// finished transactions cost, not what the backlog holds.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/StoreKitKeptBacklog.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/FileIOTesting.h"
#include "platform/storekit/AsyncStore.h"
#include "platform/storekit/PaymentQueue.h"
#include "platform/storekit/Store.h"
#include "platform/storekit/StoreScripting.h"
#include "support/StoreKitFixture.h"

using namespace VeskPlatform::StoreKit;
using VeskPlatform::FileIOTesting;
namespace FileIO = VeskPlatform::FileIO;
using VeskTesting::RecordingObserver;

namespace {

constexpr std::uint64_t kShort = 10;
constexpr std::uint64_t kLong = 3000;

class StoreKitFinishCostTest : public VeskTesting::StoreKitTest {
 public:
  // A restarted store with transactions 1 to `count` kept unfinished, handed to an observer of
  // the queue (so that the queue holds a view of each).
  void startWithBacklog(std::uint64_t count) {
    Store::shared().shutdown();
    ASSERT_NO_FATAL_FAILURE(VeskTesting::writeKeptBacklog(
        count, "gems.small", [](std::uint64_t id) { return "u" + std::to_string(id); }));
    Store::shared().configure(settings());
    observer = std::make_shared<RecordingObserver>();
    SKPaymentQueue::defaultQueue().addTransactionObserver(observer);
    drainMainQueue();
    ASSERT_EQ(observer->seen.size(), count);
  }
  // The view the queue delivered for transaction `id`.
  std::shared_ptr<SKPaymentTransaction> viewOf(std::uint64_t id) const {
    return observer->seen.at(id - 1).transaction;
  }

  static std::vector<std::string> unfinishedIds() {
    std::vector<std::string> ids;
    for (const auto& t : Store::shared().unfinishedTransactions())
      ids.push_back(std::to_string(t.id));
    return ids;
  }
  static std::vector<std::string> queueIds() {
    std::vector<std::string> ids;
    for (const auto& view : SKPaymentQueue::defaultQueue().transactions())
      ids.push_back(view->transactionIdentifier().value_or("-"));
    return ids;
  }
  // Ids 1 to `count` in order, without `left` out.
  static std::vector<std::string> idsWithout(std::uint64_t count,
                                             const std::vector<std::uint64_t>& left) {
    std::vector<std::string> ids;
    for (std::uint64_t id = 1; id <= count; ++id) {
      if (std::find(left.begin(), left.end(), id) == left.end()) ids.push_back(std::to_string(id));
    }
    return ids;
  }

  std::shared_ptr<RecordingObserver> observer;
};

}  // namespace

// Finishing the first, a middle and the last of the kept transactions, through either purchase
// interface: the store looks at as many transactions for them with thousands unfinished as with
// ten, and the others stay in their order in the queue, in the store and in the kept file.
TEST_F(StoreKitFinishCostTest, AFinishCostsTheSameWithTenOrThousandsUnfinished) {
  struct Case {
    const char* name;
    std::function<void(StoreKitFinishCostTest&, std::uint64_t id)> finish;
  };
  const std::vector<Case> cases = {
      {"the queue's finish of a view",
       [](StoreKitFinishCostTest& test, std::uint64_t id) {
         SKPaymentQueue::defaultQueue().finishTransaction(test.viewOf(id));
       }},
      {"the asynchronous interface's finish",
       [](StoreKitFinishCostTest&, std::uint64_t id) {
         Transaction transaction;
         transaction.id = id;
         transaction.finish();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint64_t> visited;
    for (const std::uint64_t count : {kShort, kLong}) {
      SCOPED_TRACE(count);
      ASSERT_NO_FATAL_FAILURE(startWithBacklog(count));
      const std::vector<std::uint64_t> finishing = {1, count / 2, count};
      const auto before = StoreScripting::transactionsVisited();
      for (const auto id : finishing) c.finish(*this, id);
      visited.push_back(StoreScripting::transactionsVisited() - before);

      const auto left = idsWithout(count, finishing);
      EXPECT_EQ(unfinishedIds(), left);
      EXPECT_EQ(queueIds(), left) << "the queue as the observers see it";
      restart();
      EXPECT_EQ(unfinishedIds(), left) << "the kept file";
    }
    EXPECT_EQ(visited[0], visited[1]) << "finishes looked at " << visited[0] << " of " << kShort
                                      << " and " << visited[1] << " of " << kLong;
  }
}

// The lookups by identifier that the store drivers finish through find the transaction without
// a walk over the others, and find only an exact match.
TEST_F(StoreKitFinishCostTest, LookupsByIdentifierCostTheSameWithTenOrThousandsUnfinished) {
  std::vector<std::uint64_t> visited;
  for (const std::uint64_t count : {kShort, kLong}) {
    SCOPED_TRACE(count);
    ASSERT_NO_FATAL_FAILURE(startWithBacklog(count));
    auto& queue = SKPaymentQueue::defaultQueue();
    const std::string middle = std::to_string(count / 2);

    const auto before = StoreScripting::transactionsVisited();
    const auto views = queue.transactionsWithIdentifier(middle);
    const auto results = Transaction::unfinished(count / 2);
    visited.push_back(StoreScripting::transactionsVisited() - before);

    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0], viewOf(count / 2));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].transaction.id, count / 2);
    EXPECT_EQ(results[0].transaction.productID, "gems.small");
    EXPECT_TRUE(results[0].verified());
    for (const std::string& other :
         {std::string(""), "0" + middle, "+" + middle, middle + " ", std::to_string(count + 1),
          std::string("18446744073709551616"), std::string("x")}) {
      EXPECT_TRUE(queue.transactionsWithIdentifier(other).empty()) << "'" << other << "'";
    }
    EXPECT_TRUE(Transaction::unfinished(count + 1).empty());
    // A finished one is found no more.
    queue.finishTransaction(views[0]);
    EXPECT_TRUE(queue.transactionsWithIdentifier(middle).empty());
    EXPECT_TRUE(Transaction::unfinished(count / 2).empty());
  }
  EXPECT_EQ(visited[0], visited[1]);
}

// A game draining a backlog of thousands, a few finishes at a time as its server's verifications
// come back, the store's thread done with each batch before the next: every byte written under
// the app's folder (the kept file and its journal, the receipt, the signed records), counted where
// it goes to the kernel, comes to a few transactions' worth per finish. No batch rewrites what the
// unfinished ones keep; what the finished ones leave behind is rewritten now and then, at a cost
// that the finishes since pay for. Afterwards the receipt and the kept file list nothing.
TEST_F(StoreKitFinishCostTest, DrainingABacklogWritesWhatTheFinishedTransactionsCost) {
  constexpr std::uint64_t kDrained = 2000;
  constexpr std::uint64_t kBatch = 8;
  ASSERT_NO_FATAL_FAILURE(startWithBacklog(kDrained));
  ASSERT_TRUE(VeskTesting::storeSettles()) << "the store's thread did not settle after opening";
  // One transaction's worth: its signed record (as the receipt lists it) and its kept entry.
  const auto record = FileIO::readFile(recordsDirectory() + "/1.json");
  const auto kept = FileIO::readFile(Store::keptTransactionsPath());
  ASSERT_TRUE(record && kept);
  const double oneTransaction =
      static_cast<double>(record->size()) + static_cast<double>(kept->size()) / kDrained;

  FileIOTesting::WriteWatch watch(app.folder());
  for (std::uint64_t first = 1; first <= kDrained; first += kBatch) {
    for (std::uint64_t id = first; id < first + kBatch && id <= kDrained; ++id)
      SKPaymentQueue::defaultQueue().finishTransaction(viewOf(id));
    ASSERT_TRUE(Store::shared().waitUntilIdle(std::chrono::seconds(60)))
        << "the store's thread did not settle after the finishes up to " << first + kBatch - 1;
  }
  const double perFinish = static_cast<double>(watch.bytes()) / kDrained;
  EXPECT_LE(perFinish, 4 * oneTransaction)
      << "finishing " << kDrained << " wrote " << watch.bytes() << " bytes, " << perFinish
      << " per finish; one transaction's record and kept entry are " << oneTransaction;

  const auto receipt = FileIO::readFile(Store::receiptPath());
  ASSERT_TRUE(receipt);
  EXPECT_EQ(nlohmann::json::parse(*receipt), nlohmann::json::array()) << "the receipt, drained";
  restart();
  EXPECT_TRUE(Store::shared().unfinishedTransactions().empty()) << "the kept file, drained";
}
