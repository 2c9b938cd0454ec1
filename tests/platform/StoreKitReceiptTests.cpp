// The app's receipt file lists the signed records of the unfinished purchases the store vouches
// for (every product is a consumable: a finished one leaves it, at the latest once the finished
// ones are half of what it lists). The app hears of a purchase only once the receipt lists it, and
// the receipt is written under no lock that the game's calls take.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/FileIO.h"
#include "platform/foundation/FileIOTesting.h"
#include "platform/foundation/MainQueue.h"
#include "platform/logging/OSLog.h"
#include "platform/storekit/AsyncStore.h"
#include "platform/storekit/PaymentQueue.h"
#include "platform/storekit/Store.h"
#include "platform/storekit/StoreScripting.h"
#include "support/StoreKitFixture.h"

using namespace VeskPlatform;
using namespace VeskPlatform::StoreKit;
using State = SKPaymentTransactionState;
using Kind = PurchaseScript::Kind;
using VeskTesting::eventually;
using VeskTesting::RecordingObserver;
using VeskTesting::script;

namespace {

class StoreKitReceiptTest : public VeskTesting::StoreKitTest {};

// The transactions the receipt lists, in order; nothing when there is no receipt, or when a
// record in it is not one the store signed.
std::optional<std::vector<std::uint64_t>> receiptIds() {
  const auto bytes = FileIO::readFile(Store::receiptPath());
  if (!bytes) return std::nullopt;
  const auto receipt = nlohmann::json::parse(*bytes, nullptr, false);
  if (!receipt.is_array()) return std::nullopt;
  std::vector<std::uint64_t> ids;
  for (const auto& record : receipt) {
    const auto payload = VeskTesting::verifiedStorePayload(record.dump());
    if (!payload) return std::nullopt;
    const auto id = nlohmann::json::parse(*payload)["transactionId"].get<std::string>();
    ids.push_back(std::stoull(id));
  }
  return ids;
}

bool listed(std::uint64_t id) {
  const auto ids = receiptIds();
  return ids && std::find(ids->begin(), ids->end(), id) != ids->end();
}

// Writes down, for each purchased transaction it hears of, whether the receipt listed it then.
class ReceiptCheckingObserver : public RecordingObserver {
 public:
  void paymentQueueUpdatedTransactions(
      SKPaymentQueue& queue,
      const std::vector<std::shared_ptr<SKPaymentTransaction>>& transactions) override {
    for (const auto& t : transactions) {
      if (t->transactionState() == State::purchased) {
        purchased.push_back(t->payment().applicationUsername);
        listedWhenHeard.push_back(listed(std::stoull(t->transactionIdentifier().value_or("0"))));
      }
    }
    RecordingObserver::paymentQueueUpdatedTransactions(queue, transactions);
  }
  std::vector<std::string> purchased;  // the payments' user names
  std::vector<bool> listedWhenHeard;
};

}  // namespace

// Purchases through every way in, verified or not, finished through either interface: the
// receipt lists the unfinished ones the store vouches for, in the order they were charged, each
// a record the store signed, once the finished ones are half of it; a receipt an earlier version
// left, listing every purchase ever, is brought down to them when the store opens.
TEST_F(StoreKitReceiptTest, TheReceiptListsTheUnfinishedPurchasesTheStoreVouchesFor) {
  auto observer = std::make_shared<RecordingObserver>();
  SKPaymentQueue::defaultQueue().addTransactionObserver(observer);
  const auto first = buy();
  const auto second = buy();
  StoreScripting().scriptNextPurchase(script(Kind::unverified));
  const auto unverified = buy();
  SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "observed", 1});
  drainMainQueue();
  ASSERT_EQ(observer->seen.size(), 2u);
  ASSERT_EQ(observer->seen[1].state, State::purchased);
  const auto observedView = observer->seen[1].transaction;
  const std::uint64_t observed = std::stoull(*observer->seen[1].identifier);
  const auto external = StoreScripting().injectExternalTransaction("gems.large").id;
  drainMainQueue();
  EXPECT_EQ(receiptIds(), (std::vector<std::uint64_t>{first, second, observed, external}));

  // One finished of four listed: no one reads its record, and the others are not written again.
  finish(first);
  finish(unverified);
  ASSERT_TRUE(VeskTesting::storeSettles());
  EXPECT_EQ(receiptIds(), (std::vector<std::uint64_t>{first, second, observed, external}));
  // Two of four: written again with the unfinished ones.
  SKPaymentQueue::defaultQueue().finishTransaction(observedView);
  ASSERT_TRUE(VeskTesting::storeSettles());
  EXPECT_EQ(receiptIds(), (std::vector<std::uint64_t>{second, external}));
  restart();
  EXPECT_EQ(receiptIds(), (std::vector<std::uint64_t>{second, external}));

  // As an earlier version left it: every purchase ever, finished or not. The store's thread
  // brings it down (nothing waits for that: it lists every unfinished one already).
  nlohmann::json everything = nlohmann::json::array();
  for (const auto id : {first, second, observed, external}) {
    const auto record = FileIO::readFile(recordsDirectory() + "/" + std::to_string(id) + ".json");
    ASSERT_TRUE(record);
    everything.push_back(nlohmann::json::parse(*record));
  }
  Store::shared().shutdown();
  ASSERT_TRUE(FileIO::writeFileAtomically(Store::receiptPath(), everything.dump(), 0600));
  Store::shared().configure(settings());
  ASSERT_TRUE(VeskTesting::storeSettles());
  EXPECT_EQ(receiptIds(), (std::vector<std::uint64_t>{second, external}));

  finish(second);
  finish(external);
  ASSERT_TRUE(VeskTesting::storeSettles());
  EXPECT_EQ(receiptIds(), std::vector<std::uint64_t>{}) << "a receipt that lists nothing";
  SKPaymentQueue::defaultQueue().removeTransactionObserver(observer);
}

// While the receipt's write is held, no purchase reaches the app, through either interface: an
// observer hears of none (the main queue runs meanwhile), and a purchase of the asynchronous
// interface has not returned. Once written, each reaches it, listed in the receipt.
TEST_F(StoreKitReceiptTest, APurchaseReachesTheAppOnlyOnceTheReceiptListsIt) {
  StoreScripting scripting;
  auto observer = std::make_shared<ReceiptCheckingObserver>();
  SKPaymentQueue::defaultQueue().addTransactionObserver(observer);

  // The transaction observer, for a payment and for an external transaction.
  scripting.holdReceiptWrites();
  SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "paid", 1});
  ASSERT_TRUE(eventually([&] { return scripting.heldReceiptWrites() == 1; }));
  auto injected = std::async(std::launch::async,
                             [] { StoreScripting().injectExternalTransaction("gems.small"); });
  const bool charged = injected.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(charged) << "the charge waited for the receipt's write";
  if (charged) {
    for (int pass = 0; pass < 3; ++pass) MainQueue::shared().drain();
    EXPECT_TRUE(observer->purchased.empty()) << "heard of before the receipt listed it";
  }
  scripting.releaseReceiptWrites();
  drainMainQueue();
  EXPECT_EQ(observer->purchased, (std::vector<std::string>{"paid", ""}));
  EXPECT_EQ(observer->listedWhenHeard, (std::vector<bool>{true, true}));
  SKPaymentQueue::defaultQueue().removeTransactionObserver(observer);

  // The asynchronous interface: the purchase waits, as the thread that writes the receipt or for
  // the one that does.
  scripting.holdReceiptWrites();
  std::atomic<bool> returned{false};
  std::optional<bool> listedOnReturn;
  std::thread buyer([&] {
    const auto id = buy();
    listedOnReturn = listed(id);
    returned = true;
  });
  const bool waits = eventually([&] {
    return returned.load() ||
           (scripting.heldReceiptWrites() == 1 && scripting.callersWaitingForReceipt() == 1);
  });
  EXPECT_TRUE(waits);
  EXPECT_FALSE(returned.load()) << "returned before the receipt listed its transaction";
  scripting.releaseReceiptWrites();
  buyer.join();
  ASSERT_TRUE(listedOnReturn);
  EXPECT_TRUE(*listedOnReturn);
}

// While the store's thread is inside the receipt's write (held there), every call the game makes
// answers: a lookup, the queue's and the store's lists, finishes through either interface, a new
// payment and an external transaction. None waits for a lock held across the write.
TEST_F(StoreKitReceiptTest, TheGamesCallsNeverWaitForTheReceiptsWrite) {
  StoreScripting scripting;
  auto observer = std::make_shared<RecordingObserver>();
  SKPaymentQueue::defaultQueue().addTransactionObserver(observer);
  SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "earlier", 1});
  drainMainQueue();
  ASSERT_EQ(observer->seen.size(), 2u);
  const auto earlierView = observer->seen[1].transaction;
  const auto earlier = buy();

  scripting.holdReceiptWrites();
  SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "held", 1});
  ASSERT_TRUE(eventually([&] { return scripting.heldReceiptWrites() == 1; }));
  auto calls = std::async(std::launch::async, [&] {
    (void)Product::products({"gems.small"});
    (void)SKPaymentQueue::defaultQueue().transactions();
    (void)Store::shared().unfinishedTransactions();
    (void)Transaction::unfinished();
    SKPaymentQueue::defaultQueue().finishTransaction(earlierView);
    finish(earlier);
    SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "another", 1});
    StoreScripting().injectExternalTransaction("gems.small");
  });
  const bool answered = calls.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  scripting.releaseReceiptWrites();
  EXPECT_TRUE(answered) << "a call of the game waited for the receipt's write";
  calls.get();
  drainMainQueue();
  EXPECT_EQ(Store::shared().unfinishedTransactions().size(), 3u);
  EXPECT_EQ(receiptIds()->size(), 3u);
  SKPaymentQueue::defaultQueue().removeTransactionObserver(observer);
}

// A disk that stalls under the store's thread: every write under the app's folder held where its
// bytes go to the kernel, the writer inside it with whatever locks it holds, first in a payment's
// charge (its journal line, its signed record), then in finishes (the receipt written whole once
// half of it is finished, the journal's line). Meanwhile what the main queue runs for purchases
// completes: the deliveries ready, a lookup by identifier, a finish after a server's verification,
// a new payment. None waits for a lock held across a file's write. Once released, every purchase
// reaches the app, listed in the receipt when it does.
TEST_F(StoreKitReceiptTest, NoMainQueueTaskOfAPurchaseWaitsForAWriteUnderWay) {
  using Views = std::vector<std::shared_ptr<SKPaymentTransaction>>;
  struct Case {
    const char* name;
    std::function<void(const Views& earlier)> startWrite;  // on the store's thread
    std::vector<std::string> purchased;                    // what the app hears of in the end
  };
  const std::vector<Case> cases = {
      {"a payment's charge",
       [](const Views&) {
         SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "held", 1});
       },
       {"first", "second", "held", "another"}},
      {"a finish",
       [](const Views& earlier) { SKPaymentQueue::defaultQueue().finishTransaction(earlier[0]); },
       {"first", "second", "another"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto observer = std::make_shared<ReceiptCheckingObserver>();
    SKPaymentQueue::defaultQueue().addTransactionObserver(observer);
    SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "first", 1});
    SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "second", 1});
    drainMainQueue();
    Views earlier;
    for (const auto& seen : observer->seen)
      if (seen.state == State::purchased) earlier.push_back(seen.transaction);
    ASSERT_EQ(earlier.size(), 2u);

    VeskPlatform::FileIOTesting::WriteWatch watch(app.folder());
    watch.hold();
    c.startWrite(earlier);
    ASSERT_TRUE(eventually([&] { return watch.held() == 1; })) << "no write of the store's began";
    // The main queue's tasks, run on a thread that a lock wait cannot hang the test on.
    auto mainTasks = std::async(std::launch::async, [&] {
      MainQueue::shared().drain();
      const auto identifier = earlier[1]->transactionIdentifier().value_or("");
      (void)SKPaymentQueue::defaultQueue().transactionsWithIdentifier(identifier);
      SKPaymentQueue::defaultQueue().finishTransaction(earlier[1]);
      SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "another", 1});
      MainQueue::shared().drain();
    });
    const bool completed =
        mainTasks.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    watch.release();
    mainTasks.get();
    EXPECT_TRUE(completed) << "a main-queue task waited while the store's thread was in a write";
    drainMainQueue();
    EXPECT_EQ(observer->purchased, c.purchased);
    EXPECT_EQ(std::count(observer->listedWhenHeard.begin(), observer->listedWhenHeard.end(), false),
              0)
        << "heard of before the receipt listed it";
    SKPaymentQueue::defaultQueue().removeTransactionObserver(observer);
    for (const auto& t : Store::shared().unfinishedTransactions()) finish(t.id);
    drainMainQueue();
  }
}

// A process killed in the middle of adding a record to the receipt leaves its end torn: the store
// writes the receipt again when it opens, with the unfinished purchases (or none), and adds to it
// from there.
TEST_F(StoreKitReceiptTest, AReceiptTornByAKillIsWrittenAgainWhenTheStoreOpens) {
  for (const bool finishedAll : {false, true}) {
    SCOPED_TRACE(finishedAll ? "every purchase finished" : "two unfinished");
    const auto first = buy();
    const auto second = buy();
    if (finishedAll) {
      finish(first);
      finish(second);
    }
    ASSERT_TRUE(VeskTesting::storeSettles());
    Store::shared().shutdown();
    auto text = FileIO::readFile(Store::receiptPath());
    ASSERT_TRUE(text);
    const std::string torn = text->substr(0, text->size() - 1) + (finishedAll ? "" : ",") +
                             R"({"payload":"{\"transactionId\":\"9)";
    ASSERT_TRUE(FileIO::writeFileAtomically(Store::receiptPath(), torn, 0600));
    Store::shared().configure(settings());
    ASSERT_TRUE(VeskTesting::storeSettles());
    const std::vector<std::uint64_t> unfinished =
        finishedAll ? std::vector<std::uint64_t>{} : std::vector<std::uint64_t>{first, second};
    EXPECT_EQ(receiptIds(), unfinished);

    auto afterwards = unfinished;
    afterwards.push_back(buy());
    EXPECT_EQ(receiptIds(), afterwards);
    for (const auto id : afterwards) finish(id);
    ASSERT_TRUE(VeskTesting::storeSettles());
  }
}

// A receipt that does not read as one list is read record by record, up to the list's end: no
// content makes the opening throw, the log counts the records that did not read, and the receipt
// is written again with the unfinished purchases alone (a record past the list's end, one of a
// finished purchase, is not listed again).
TEST_F(StoreKitReceiptTest, ADamagedReceiptIsReadRecordByRecordAndWrittenAgain) {
  const auto first = buy();
  const auto second = buy();
  const auto finished = buy();
  finish(finished);
  ASSERT_TRUE(VeskTesting::storeSettles());
  Store::shared().shutdown();
  const auto text = FileIO::readFile(Store::receiptPath());
  ASSERT_TRUE(text);
  const auto receipt = nlohmann::json::parse(*text, nullptr, false);
  ASSERT_TRUE(receipt.is_array());
  ASSERT_EQ(receipt.size(), 3u);  // the finished one is still listed: no whole write was due
  const std::string one = receipt[0].dump(), two = receipt[1].dump(), three = receipt[2].dump();
  const struct {
    const char* name;
    std::string bytes;
    std::size_t read, lost;  // as the log counts them
  } cases[] = {
      {"a record's opening brace changed", "[" + one + ",x" + two.substr(1) + "]", 1, 1},
      {"a record past the list's end", "[" + one + "," + two + "]" + three, 2, 1},
      {"a number that overflows between records",
       "[" + one + ",1e65700000001," + two + ",17972697587e8000]", 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store::shared().shutdown();
    ASSERT_TRUE(FileIO::writeFileAtomically(Store::receiptPath(), c.bytes, 0600));
    std::vector<std::string> logged;
    OSLog::setObserver([&](const OSLog::Entry& entry) {
      if (entry.text.find("damaged app receipt") != std::string::npos) logged.push_back(entry.text);
    });
    Store::shared().configure(settings());
    ASSERT_TRUE(VeskTesting::storeSettles());
    OSLog::setObserver(nullptr);
    EXPECT_EQ(receiptIds(), (std::vector<std::uint64_t>{first, second}));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(std::to_string(c.read) + " records read, " + std::to_string(c.lost) +
                             " did not read"),
              std::string::npos)
        << logged[0];
  }
}
