// A charge of the store: one at a time, in the order of its id; an opening of the store and the
// process's end wait for the one under way; the step it takes under the store's lock never waits
// for another writer's append; and it costs what one transaction costs, whatever the backlog: its
// record is added to the receipt in place, as the journal's line is to the journal. Disks that
// stall are played by a watch that holds the writers under the app's folder where their bytes go
// to the kernel (FileIOTesting::WriteWatch).
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/StoreKitKeptBacklog.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/FileIOTesting.h"
#include "platform/storekit/AsyncStore.h"
#include "platform/storekit/PaymentQueue.h"
#include "platform/storekit/Store.h"
#include "platform/storekit/StoreScripting.h"
#include "support/ChildProcess.h"
#include "support/StoreKitFixture.h"

using namespace VeskPlatform;
using namespace VeskPlatform::StoreKit;
using VeskTesting::eventually;
using VeskTesting::RecordingObserver;

namespace {

class StoreKitChargeTest : public VeskTesting::StoreKitTest {
 public:
  using StoreKitTest::drainMainQueue;
  using StoreKitTest::restart;
};

std::vector<std::uint64_t> unfinishedIds() {
  std::vector<std::uint64_t> ids;
  for (const auto& t : Store::shared().unfinishedTransactions()) ids.push_back(t.id);
  return ids;
}

// The transactions the receipt lists, in order (none when it does not read).
std::optional<std::vector<std::uint64_t>> receiptIds() {
  const auto bytes = FileIO::readFile(Store::receiptPath());
  if (!bytes) return std::nullopt;
  const auto receipt = nlohmann::json::parse(*bytes, nullptr, false);
  if (!receipt.is_array()) return std::nullopt;
  std::vector<std::uint64_t> ids;
  for (const auto& record : receipt) {
    const auto payload = nlohmann::json::parse(record.value("payload", ""), nullptr, false);
    if (!payload.is_object()) return std::nullopt;
    ids.push_back(std::stoull(payload.value("transactionId", "0")));
  }
  return ids;
}

bool ready(std::future<void>& done) {
  return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The file's inode (0 when there is none): the same inode after a write means the file was
// changed in place, not replaced by a new one.
ino_t inodeOf(const std::string& path) {
  struct stat facts {};
  return ::stat(path.c_str(), &facts) == 0 ? facts.st_ino : 0;
}

std::string journalFolder() {
  const std::string journal = VeskTesting::keptJournalPath();
  return journal.substr(0, journal.find_last_of('/'));
}

}  // namespace

// While a charge is under way (its signed record's write stalls), a second charge waits for it,
// through either way in: it is not listed before the first, so the unfinished transactions, the
// receipt and the kept files of the next start show the charges in the order of their ids.
TEST_F(StoreKitChargeTest, AChargeWaitsForTheOneUnderWaySoChargesStayInTheirOrder) {
  struct Case {
    const char* name;
    std::function<void()> second;  // a charge that writes no file the watch holds
  };
  const std::vector<Case> cases = {
      {"an external transaction that fails the device's verification (no record)",
       [] { StoreScripting().injectExternalTransaction("gems.small", false); }},
      {"a purchase that fails the device's verification (no record)",
       [] {
         StoreScripting().scriptNextPurchase(VeskTesting::script(PurchaseScript::Kind::unverified));
         (void)buy();
       }},
  };
  StoreScripting scripting;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileIOTesting::WriteWatch watch(recordsDirectory());
    watch.hold();
    auto first = std::async(std::launch::async,
                            [] { StoreScripting().injectExternalTransaction("gems.small"); });
    ASSERT_TRUE(eventually([&] { return watch.held() == 1; })) << "the first charge's record";
    auto second = std::async(std::launch::async, c.second);
    const bool settled =
        eventually([&] { return ready(second) || scripting.callersWaitingForCharge() == 1; });
    const bool overtook = ready(second);
    watch.release();
    first.get();
    second.get();
    EXPECT_TRUE(settled);
    EXPECT_FALSE(overtook) << "the second charge was made while the first was under way";
    drainMainQueue();

    const auto ids = unfinishedIds();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_LT(ids[0], ids[1]) << "listed out of the order of their ids";
    restart();
    EXPECT_EQ(unfinishedIds(), ids) << "the next start";
    for (const auto id : ids) finish(id);
    ASSERT_TRUE(VeskTesting::storeSettles());
  }
}

// An opening of the store (configure) while a charge is under way, stalled in its signed record's
// write after its journal line: the opening waits for the charge, so the transaction is listed
// once, in the opening it was kept for, and the next charge's id is above it.
TEST_F(StoreKitChargeTest, AnOpeningWaitsForTheChargeUnderWay) {
  StoreScripting scripting;
  FileIOTesting::WriteWatch watch(recordsDirectory());
  watch.hold();
  auto charge = std::async(std::launch::async,
                           [] { return StoreScripting().injectExternalTransaction("gems.small"); });
  ASSERT_TRUE(eventually([&] { return watch.held() == 1; })) << "the charge's record";
  std::future<void> opening =
      std::async(std::launch::async, [this] { Store::shared().configure(settings()); });
  // Either the opening waits for the charge, or it went ahead (and may be held in a write of its
  // own: it completes the charge it found half made).
  const bool settled = eventually([&] {
    return scripting.callersWaitingForCharge() == 1 || ready(opening) || watch.held() == 2;
  });
  const bool wentAhead = ready(opening) || watch.held() == 2;
  watch.release();
  const auto charged = charge.get();
  opening.get();
  EXPECT_TRUE(settled);
  EXPECT_FALSE(wentAhead) << "the store opened while a charge was under way";

  EXPECT_EQ(unfinishedIds(), std::vector<std::uint64_t>{charged.id});
  const auto next = StoreScripting().injectExternalTransaction("gems.small");
  EXPECT_GT(next.id, charged.id);
  EXPECT_EQ(unfinishedIds(), (std::vector<std::uint64_t>{charged.id, next.id}));
  ASSERT_TRUE(VeskTesting::storeSettles());
  EXPECT_EQ(receiptIds(), (std::vector<std::uint64_t>{charged.id, next.id}));
  restart();
  EXPECT_EQ(unfinishedIds(), (std::vector<std::uint64_t>{charged.id, next.id}));
}

// A finish's append stalls in its write on the store's thread, holding the journal's lock, while a
// charge (its own line appended before) is at its signed record: once the record is written, the
// charge's step under the store's lock (listing it, asking whether the journal is due for a
// compaction) never waits for that append, and neither does the game's next call.
TEST_F(StoreKitChargeTest, AChargesStepUnderTheStoresLockNeverWaitsForAnAppendUnderWay) {
  // Three unfinished, so that finishing one leaves the receipt as it is (no write of it comes
  // before the finish's append on the store's thread).
  std::vector<std::uint64_t> earlier;
  for (int i = 0; i < 3; ++i) earlier.push_back(buy());
  ASSERT_TRUE(VeskTesting::storeSettles());

  FileIOTesting::WriteWatch watch(app.folder());
  watch.hold();
  watch.releaseUnder(journalFolder());
  auto charge = std::async(std::launch::async,
                           [] { return StoreScripting().injectExternalTransaction("gems.small"); });
  ASSERT_TRUE(eventually([&] { return watch.held() == 1; })) << "the charge's record";
  watch.hold();  // the journal's writers too, from now on
  finish(earlier[0]);
  ASSERT_TRUE(eventually([&] { return watch.held() == 2; })) << "the finish's append";

  watch.releaseUnder(recordsDirectory());
  const bool charged = charge.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  std::future<std::vector<std::uint64_t>> call;
  bool answered = false;
  if (charged) {
    call = std::async(std::launch::async, unfinishedIds);
    answered = call.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  }
  EXPECT_EQ(watch.held(), 1) << "the finish's append is still held";
  watch.release();
  const auto made = charge.get();
  EXPECT_TRUE(charged) << "the charge waited for the finish's append";
  EXPECT_TRUE(answered) << "the game's call waited for the finish's append";
  if (charged) {
    EXPECT_EQ(call.get(), (std::vector<std::uint64_t>{earlier[1], earlier[2], made.id}));
  }
  drainMainQueue();
  restart();
  EXPECT_EQ(unfinishedIds(), (std::vector<std::uint64_t>{earlier[1], earlier[2], made.id}));
}

// Charges through every way in, each with thousands of transactions kept and listed in the
// receipt: every byte written under the app's folder for them (the journal's line, the signed
// record, the receipt), counted where it goes to the kernel, comes to a few transactions' worth per
// charge. The receipt is added to in place (the same file, never written again whole), from the
// length its whole write left, from the length it had when the store opened, and from each add's
// end on.
TEST_F(StoreKitChargeTest, AChargeWritesWhatOneTransactionCostsWithThousandsKept) {
  constexpr std::uint64_t kKept = 3000;
  constexpr int kEach = 5;
  Store::shared().shutdown();
  ASSERT_NO_FATAL_FAILURE(VeskTesting::writeKeptBacklog(
      kKept, "gems.small", [](std::uint64_t id) { return "u" + std::to_string(id); }));
  Store::shared().configure(settings());  // writes each record, and the receipt whole
  ASSERT_TRUE(VeskTesting::storeSettles());
  const auto record = FileIO::readFile(recordsDirectory() + "/1.json");
  const auto kept = FileIO::readFile(Store::keptTransactionsPath());
  ASSERT_TRUE(record && kept);
  const double oneTransaction =
      static_cast<double>(record->size()) + static_cast<double>(kept->size()) / kKept;
  auto observer = std::make_shared<RecordingObserver>();

  struct Way {
    const char* name;
    std::function<void()> charge;
    bool reopened;  // after an opening that read the receipt, else after the last write of it
  };
  const std::vector<Way> ways = {
      {"the asynchronous interface's purchase", [] { (void)buy(); }, false},
      {"a payment of the queue",
       [] {
         SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "paid", 1});
       },
       true},
      {"an external transaction", [] { StoreScripting().injectExternalTransaction("gems.small"); },
       false},
  };
  FileIOTesting::WriteWatch watch(app.folder());
  std::uint64_t charged = 0;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    if (way.reopened) restart();
    ASSERT_TRUE(VeskTesting::storeSettles());
    if (way.reopened || charged == 0) {
      SKPaymentQueue::defaultQueue().addTransactionObserver(observer);
      drainMainQueue();  // the backlog handed over before the measure
    }
    const ino_t receiptFile = inodeOf(Store::receiptPath());
    ASSERT_NE(receiptFile, 0u);
    const auto before = watch.bytes();
    for (int i = 0; i < kEach; ++i) {
      way.charge();
      drainMainQueue();
      ++charged;
    }
    const double perCharge = static_cast<double>(watch.bytes() - before) / kEach;
    EXPECT_LE(perCharge, 4 * oneTransaction)
        << kEach << " charges wrote " << watch.bytes() - before << " bytes, " << perCharge
        << " per charge; one transaction's record and kept entry are " << oneTransaction;
    EXPECT_EQ(inodeOf(Store::receiptPath()), receiptFile) << "the receipt was written whole";
  }
  const auto listed = receiptIds();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), kKept + charged);
  EXPECT_EQ(*listed, unfinishedIds());
  SKPaymentQueue::defaultQueue().removeTransactionObserver(observer);
}

// An opening of the store leaves a receipt that lists finished transactions as it is, as long as
// they are fewer than the unfinished ones (the store's thread writes it again once they are as
// many): no byte is written under the app's folder, and the receipt is the same file.
TEST_F(StoreKitChargeTest, AnOpeningLeavesAReceiptWithFewerFinishedThanUnfinishedAsItIs) {
  constexpr std::uint64_t kKept = 200;
  for (const std::uint64_t finished : {std::uint64_t{1}, kKept / 2 - 1}) {
    SCOPED_TRACE(std::to_string(finished) + " finished of " + std::to_string(kKept));
    Store::shared().shutdown();
    std::filesystem::remove_all(AppContainer::root() + "/Library");
    std::filesystem::remove(Store::receiptPath());
    ASSERT_NO_FATAL_FAILURE(VeskTesting::writeKeptBacklog(
        kKept, "gems.small", [](std::uint64_t id) { return "u" + std::to_string(id); }));
    Store::shared().configure(settings());
    ASSERT_TRUE(VeskTesting::storeSettles());
    for (std::uint64_t id = 1; id <= finished; ++id) finish(id);
    ASSERT_TRUE(VeskTesting::storeSettles());
    Store::shared().shutdown();
    const auto receipt = FileIO::readFile(Store::receiptPath());
    ASSERT_TRUE(receipt);
    const ino_t receiptFile = inodeOf(Store::receiptPath());
    ASSERT_EQ(receiptIds()->size(), kKept) << "the finished ones are still listed";

    FileIOTesting::WriteWatch watch(app.folder());
    Store::shared().configure(settings());
    ASSERT_TRUE(VeskTesting::storeSettles());
    EXPECT_EQ(watch.bytes(), 0u);
    EXPECT_EQ(inodeOf(Store::receiptPath()), receiptFile);
    EXPECT_EQ(FileIO::readFile(Store::receiptPath()), receipt);
    EXPECT_EQ(unfinishedIds().size(), kKept - finished);
  }
}

// A process that ends (its main returns, the exit handlers run) while a charge is under way on
// another thread, stalled in its journal line's write: the exit handler waits for the charge, and
// the next start finds the transaction, charged (its signed record written).
constexpr const char* kEndingGameVariable = "VESK_STORE_GAME_ENDING_IN_A_CHARGE";

TEST_F(StoreKitChargeTest, AChargeUnderWayWhenTheProcessEndsIsKept) {
  const std::string ownRoot = AppContainer::root();
  const std::string rootFile = app.folder() + "/ending-game-root";
  const auto game = VeskTesting::startOwnTest("StoreKitChargeTest.GameEndsDuringACharge",
                                              kEndingGameVariable, rootFile);
  ASSERT_TRUE(game && game->started());
  const auto status = game->wait(std::chrono::seconds(120));
  ASSERT_TRUE(status) << "the game's process did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  const auto gameRoot = FileIO::readFile(rootFile);
  ASSERT_TRUE(gameRoot);

  // The game's next start: the transaction it was charging, with its signed record.
  AppContainer::setRoot(*gameRoot);
  const std::string gameFolder = gameRoot->substr(0, gameRoot->find_last_of('/'));
  Store::shared().shutdown();
  Store::Settings gameSettings = settings();
  gameSettings.recordsDirectory = gameFolder + "/records";
  Store::shared().configure(gameSettings);
  const auto kept = Store::shared().unfinishedTransactions();
  ASSERT_TRUE(VeskTesting::storeSettles());
  ASSERT_EQ(kept.size(), 1u) << "the charge under way at the end was lost";
  EXPECT_EQ(kept[0].productId, "gems.small");
  EXPECT_TRUE(std::filesystem::exists(gameSettings.recordsDirectory + "/" +
                                      std::to_string(kept[0].id) + ".json"));
  Store::shared().shutdown();
  std::filesystem::remove_all(gameFolder);
  AppContainer::setRoot(ownRoot);
  Store::shared().configure(settings());
}

TEST_F(StoreKitChargeTest, GameEndsDuringACharge) {
  const char* rootFile = std::getenv(kEndingGameVariable);
  if (!rootFile)
    GTEST_SKIP() << "runs as the game's process of AChargeUnderWayWhenTheProcessEndsIsKept";
  // The fixture's folder outlives this process: the test that started it reads it and removes it.
  ASSERT_TRUE(FileIO::writeFileAtomically(rootFile, AppContainer::root(), 0600));
  FileIO::flushPendingSyncs();
  static FileIOTesting::WriteWatch* const watch = new FileIOTesting::WriteWatch(app.folder());
  watch->hold();
  std::thread([] { StoreScripting().injectExternalTransaction("gems.small"); }).detach();
  ASSERT_TRUE(eventually([] { return watch->held() == 1; })) << "the charge's journal line";
  // Lets the write go once the exit handler waits for the charge; with an exit handler that does
  // not wait, the process ends with the write still held.
  std::thread([] {
    if (eventually([] { return StoreScripting().callersWaitingForCharge() == 1; }))
      watch->release();
  }).detach();
  std::exit(0);  // as a game's main returns: the exit handlers run, the store is not shut down
}
