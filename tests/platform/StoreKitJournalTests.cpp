// The store keeps its unfinished transactions in a kept file and a journal of the charges and
// finishes since (see Store.h). What a restarted store reads back is exactly what was unfinished,
// whichever step of the journal's life a process ended at; and keeping one more transaction writes
// as much with thousands kept as with ten.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/StoreKitKeptBacklog.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/FileIOTesting.h"
#include "platform/logging/OSLog.h"
#include "platform/storekit/AsyncStore.h"
#include "platform/storekit/PaymentQueue.h"
#include "platform/storekit/Store.h"
#include "platform/storekit/StoreScripting.h"
#include "support/StoreKitFixture.h"

using namespace VeskPlatform;
using namespace VeskPlatform::StoreKit;
using Step = StoreScripting::CompactionStep;
using VeskTesting::RecordingObserver;

namespace {

class StoreKitJournalTest : public VeskTesting::StoreKitTest {
 public:
  using StoreKitTest::drainMainQueue;

 protected:
  static std::vector<std::uint64_t> unfinishedIds() {
    std::vector<std::uint64_t> ids;
    for (const auto& t : Store::shared().unfinishedTransactions()) ids.push_back(t.id);
    return ids;
  }
  static bool exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
  }
};

}  // namespace

// Each case leaves the store's files as a process ends at some step of the journal's life, with
// every finish it made appended (a finish not yet appended may come back: that is allowed). A
// restart reads back exactly the transactions that were unfinished, and the next id is above
// every id bought before, finished or not.
TEST_F(StoreKitJournalTest, ARestartReadsBackExactlyTheUnfinishedTransactions) {
  struct Case {
    const char* name;
    // Buys and finishes; returns every id it bought.
    std::function<std::vector<std::uint64_t>()> run;
    // Further checks after the restart (the store idle again).
    std::function<void()> after;
  };
  const auto buyFourFinishTwo = [] {
    std::vector<std::uint64_t> ids = {buy(), buy(), buy(), buy()};
    finish(ids[0]);
    finish(ids[3]);  // the last bought: the kept last id must not forget it
    return ids;
  };
  const auto compactingStoppedAfter = [&](Step step) {
    return [&, step]() -> std::vector<std::uint64_t> {
      auto ids = buyFourFinishTwo();
      EXPECT_TRUE(VeskTesting::storeSettles());
      StoreScripting scripting;
      scripting.stopNextCompactionAfter(step);
      scripting.compactKeptFile();
      EXPECT_TRUE(exists(VeskTesting::setAsideJournalPath()));
      // What the process did after the compaction stopped goes to a new journal.
      ids.push_back(buy());
      finish(ids[1]);
      return ids;
    };
  };
  const std::vector<Case> cases = {
      {"charges and finishes in the journal", buyFourFinishTwo, [] {}},
      {"after a compaction, and charges and finishes since",
       [&]() -> std::vector<std::uint64_t> {
         auto ids = buyFourFinishTwo();
         EXPECT_TRUE(VeskTesting::storeSettles());
         StoreScripting().compactKeptFile();
         EXPECT_FALSE(exists(VeskTesting::setAsideJournalPath()));
         EXPECT_FALSE(exists(VeskTesting::keptJournalPath()));
         ids.push_back(buy());
         finish(ids[1]);
         return ids;
       },
       [] {}},
      {"killed after a compaction set the journal aside",
       compactingStoppedAfter(Step::journalSetAside),
       [] {
         // The opening finished that compaction on the store's thread.
         EXPECT_FALSE(exists(VeskTesting::setAsideJournalPath()));
         EXPECT_TRUE(exists(Store::keptTransactionsPath()));
       }},
      {"killed after a compaction wrote the kept file",
       compactingStoppedAfter(Step::keptFileWritten),
       [] { EXPECT_FALSE(exists(VeskTesting::setAsideJournalPath())); }},
      {"killed in the middle of an append",
       [&]() -> std::vector<std::uint64_t> {
         auto ids = buyFourFinishTwo();
         EXPECT_TRUE(VeskTesting::storeSettles());
         std::ofstream(VeskTesting::keptJournalPath(), std::ios::app)
             << R"({"add":{"appAccountToken":null,"applicationUsern)";
         return ids;
       },
       [] {
         // Skipped, not set aside; cut off, so that the next line starts a line of its own.
         EXPECT_FALSE(exists(VeskTesting::keptJournalPath() + ".damaged"));
         const auto next = buy();
         EXPECT_TRUE(VeskTesting::storeSettles());
         const auto before = VeskTesting::keptOnDisk();
         ASSERT_TRUE(before);
         EXPECT_EQ(before->back(), next);
       }},
      {"a kept file of an earlier version, then charges and finishes",
       [&]() -> std::vector<std::uint64_t> {
         Store::shared().shutdown();
         EXPECT_NO_FATAL_FAILURE(VeskTesting::writeKeptBacklog(
             3, "gems.small", [](std::uint64_t id) { return "u" + std::to_string(id); }));
         Store::shared().configure(settings());
         std::vector<std::uint64_t> ids = {1, 2, 3};
         finish(2);
         ids.push_back(buy());
         return ids;
       },
       [] {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from nothing kept.
    for (const auto id : unfinishedIds()) finish(id);
    restart();
    ASSERT_TRUE(unfinishedIds().empty());

    const auto bought = c.run();
    ASSERT_TRUE(VeskTesting::storeSettles());
    const auto unfinished = unfinishedIds();
    ASSERT_FALSE(unfinished.empty());
    EXPECT_EQ(VeskTesting::keptOnDisk(), unfinished) << "the files, read as a test reads them";

    restart();
    EXPECT_EQ(unfinishedIds(), unfinished);
    ASSERT_TRUE(VeskTesting::storeSettles());
    c.after();
    const auto next = buy();
    EXPECT_GT(next, *std::max_element(bought.begin(), bought.end()));
    // And once more: what the opening and the case did since reads back too.
    const auto now = unfinishedIds();
    restart();
    EXPECT_EQ(unfinishedIds(), now);
  }
}

// A damaged line in the middle of the journal (not a torn last one): every line that reads is
// kept, and each damage gets a copy of the journal as it was, beside it, never overwritten: one
// found at an opening, and one made while the store is open (copied before the compaction that
// removes its journal). An opening that finds no new damage makes no copy.
TEST_F(StoreKitJournalTest, ADamagedLineInTheJournalKeepsEveryLineThatReads) {
  const auto first = buy();
  const auto second = buy();
  ASSERT_TRUE(VeskTesting::storeSettles());
  const std::string journal = VeskTesting::keptJournalPath();
  const auto damage = [&](const std::string& line) {
    std::ofstream(journal, std::ios::app) << line << "\n";
    const auto text = FileIO::readFile(journal);
    EXPECT_TRUE(text);
    return text.value_or("");
  };
  damage("{\"finish\":\"not an id\"}");
  const auto third = buy();
  finish(second);
  ASSERT_TRUE(VeskTesting::storeSettles());
  const auto damaged = FileIO::readFile(journal);
  ASSERT_TRUE(damaged);

  restart();
  EXPECT_EQ(unfinishedIds(), (std::vector<std::uint64_t>{first, third}));
  EXPECT_EQ(FileIO::readFile(journal + ".damaged"), damaged);
  // A second damage, and a line that reads after it: a copy of its own, the first as it was.
  damage("[]");
  const auto fourth = buy();
  ASSERT_TRUE(VeskTesting::storeSettles());
  const auto damagedTwice = FileIO::readFile(journal);
  ASSERT_TRUE(damagedTwice);
  restart();
  const std::vector<std::uint64_t> kept = {first, third, fourth};
  EXPECT_EQ(unfinishedIds(), kept);
  EXPECT_EQ(FileIO::readFile(journal + ".damaged"), damaged);
  EXPECT_EQ(FileIO::readFile(journal + ".damaged-2"), damagedTwice);
  restart();
  EXPECT_FALSE(exists(journal + ".damaged-3")) << "copied again with no new damage";

  // A line damaged while the store is open goes with the journal at the next compaction: a copy
  // keeps it first. The lines that read are in the compacted kept file.
  const auto thirdDamage = damage("{\"add\":7}");
  StoreScripting().compactKeptFile();
  EXPECT_FALSE(exists(journal));
  EXPECT_EQ(FileIO::readFile(journal + ".damaged-3"), thirdDamage);
  EXPECT_FALSE(exists(journal + ".damaged-4"));
  restart();
  EXPECT_EQ(unfinishedIds(), kept);
  EXPECT_EQ(FileIO::readFile(journal + ".damaged-2"), damagedTwice);
}

namespace {

// A journal's line as the store writes it: {"add": entry} or {"finish": id}, with its line end.
std::string addLine(std::uint64_t id, const std::string& date = "1") {
  return R"({"add":{"appAccountToken":null,"applicationUsername":"","external":false,"id":)" +
         std::to_string(id) + R"(,"productId":"gems.small","purchaseDateMs":)" + date +
         R"(,"storefront":"CHN","verificationError":null}})" + "\n";
}
std::string finishLine(const std::string& id) { return R"({"finish":)" + id + "}\n"; }

// `text` with the byte at `at` changed to 'x'.
std::string changedAt(std::string text, std::size_t at) {
  text.at(at) = 'x';
  return text;
}

}  // namespace

// A damaged journal keeps every line of the store's form that reads, wherever the damage is: a
// line that does not read whole is read as the lines in it, each on its own (a changed line end
// merges two lines: both read), a number too large for any type is damage like any other, and
// no content makes the opening throw. The log counts the lines that did not read, the journal
// as it was goes to a copy made once, and the next append starts a line of its own.
TEST_F(StoreKitJournalTest, ADamagedJournalKeepsEveryLineThatReads) {
  using Ids = std::vector<std::uint64_t>;
  const std::string lines = addLine(3) + addLine(5) + addLine(7) + finishLine("5");
  const std::size_t firstEnd = addLine(3).size() - 1;
  const std::size_t thirdEnd = firstEnd + addLine(5).size() + addLine(7).size();
  const std::string torn = R"({"add":{"appAccountToken":null,"applicationUs)";
  const struct {
    const char* name;
    std::string bytes;
    Ids kept;
    std::size_t read;  // lines read, as the log counts them
    std::size_t lost;  // lines that did not read
  } cases[] = {
      {"a line end that merges two adds", changedAt(lines, firstEnd), {3, 7}, 4, 0},
      {"a line end that merges an add and a finish", changedAt(lines, thirdEnd), {3, 7}, 4, 0},
      {"the last line end changed", changedAt(lines, lines.size() - 1), {3, 7}, 4, 0},
      {"a merged line whose second line a kill cut short",
       lines.substr(0, lines.size() - 1) + "x" + torn,
       {3, 7},
       4,
       0},
      {"a finish's opening brace changed", changedAt(lines, thirdEnd + 1), {3, 5, 7}, 3, 1},
      {"an add's opening brace changed", changedAt(lines, firstEnd + 1), {3, 7}, 3, 1},
      {"a date that overflows",
       addLine(3) + addLine(5) + addLine(7, "1e65700000001") + finishLine("5"),
       {3},
       3,
       1},
      {"a finish of an id that overflows",
       addLine(3) + addLine(5) + addLine(7) + finishLine("17972697587e8000"),
       {3, 5, 7},
       3,
       1},
  };
  const std::string journal = VeskTesting::keptJournalPath();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store::shared().shutdown();
    // A fresh folder: no kept file, journal or copy of the case before.
    std::filesystem::remove_all(std::filesystem::path(journal).parent_path());
    std::filesystem::create_directories(std::filesystem::path(journal).parent_path());
    { std::ofstream(journal, std::ios::binary) << c.bytes; }
    std::vector<std::string> logged;
    OSLog::setObserver([&](const OSLog::Entry& entry) {
      if (entry.category == "StoreKit" && entry.type == OSLogType::error)
        logged.push_back(entry.text);
    });
    Store::shared().configure(settings());
    OSLog::setObserver(nullptr);
    EXPECT_EQ(unfinishedIds(), c.kept);
    EXPECT_EQ(FileIO::readFile(journal + ".damaged"), c.bytes);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(std::to_string(c.read) + " lines read and kept, " +
                             std::to_string(c.lost) + " lines did not read"),
              std::string::npos)
        << logged[0];
    // The next append starts a line of its own, and no opening copies the damage again.
    const auto next = buy();
    ASSERT_TRUE(VeskTesting::storeSettles());
    Ids withNext = c.kept;
    withNext.push_back(next);
    for (int opening = 0; opening < 2; ++opening) {
      restart();
      EXPECT_EQ(unfinishedIds(), withNext);
    }
    EXPECT_FALSE(exists(journal + ".damaged-2")) << "the damage copied again";
  }
}

// Both journals damaged (the one a compaction set aside and the one after it) and the kept file
// too: each damage is copied once, however often the store opens.
TEST_F(StoreKitJournalTest, EachDamageOfTheJournalsIsCopiedOnceOverManyOpenings) {
  Store::shared().shutdown();
  const std::string kept = Store::keptTransactionsPath();
  const std::string journal = VeskTesting::keptJournalPath();
  const std::string setAside = VeskTesting::setAsideJournalPath();
  std::filesystem::create_directories(std::filesystem::path(kept).parent_path());
  const std::string keptBytes = R"({"lastId":2,"transactions":[)";
  ASSERT_TRUE(FileIO::writeFileAtomically(kept, keptBytes, 0600));
  const std::string setAsideBytes = addLine(3) + "[]\n" + addLine(5);
  const std::string journalBytes = addLine(7) + finishLine("\"3\"") + finishLine("5");
  { std::ofstream(setAside, std::ios::binary) << setAsideBytes; }
  { std::ofstream(journal, std::ios::binary) << journalBytes; }
  for (int opening = 0; opening < 5; ++opening) {
    SCOPED_TRACE(opening);
    Store::shared().configure(settings());
    EXPECT_EQ(unfinishedIds(), (std::vector<std::uint64_t>{3, 7}));
    ASSERT_TRUE(VeskTesting::storeSettles());
    Store::shared().shutdown();
  }
  Store::shared().configure(settings());
  EXPECT_EQ(FileIO::readFile(kept + ".damaged"), keptBytes);
  EXPECT_FALSE(exists(kept + ".damaged-2"));
  std::set<std::string> copies;
  for (const std::string copy : {".damaged", ".damaged-2"}) {
    const auto held = FileIO::readFile(journal + copy);
    ASSERT_TRUE(held) << copy;
    copies.insert(*held);
  }
  EXPECT_EQ(copies, (std::set<std::string>{setAsideBytes, journalBytes}));
  EXPECT_FALSE(exists(journal + ".damaged-3")) << "a damage copied again";
}

// An append of the journal that fails part-way (a full disk) keeps nothing of its transaction,
// and whatever of it stays in the file (cutting it off failed too) never swallows the next line:
// the next append starts a line of its own.
TEST_F(StoreKitJournalTest, AnAppendThatFailsPartWayNeverSwallowsTheNextLine) {
  for (const bool cutFails : {true, false}) {
    SCOPED_TRACE(cutFails ? "cutting it off fails too" : "cut off");
    for (const auto id : unfinishedIds()) finish(id);
    restart();
    const auto first = buy();
    ASSERT_TRUE(VeskTesting::storeSettles());
    {
      const auto failing = FileIOTesting::failAppends({20, cutFails});
      EXPECT_THROW(buy(), StoreKitException);
    }
    const auto third = buy();
    ASSERT_TRUE(VeskTesting::storeSettles());
    EXPECT_EQ(unfinishedIds(), (std::vector<std::uint64_t>{first, third}));
    restart();
    EXPECT_EQ(unfinishedIds(), (std::vector<std::uint64_t>{first, third}));
  }
}

// A transaction kept twice over (a file from an earlier version, or one put together by hand) is
// one transaction: a single finish ends it for every later opening.
TEST_F(StoreKitJournalTest, ATransactionKeptTwiceIsEndedByOneFinish) {
  const auto entry = [](int id) {
    return R"({"id":)" + std::to_string(id) +
           R"(,"productId":"gems.small","applicationUsername":"","storefront":"CHN",)"
           R"("purchaseDateMs":1,"external":false,"appAccountToken":null,"verificationError":null})";
  };
  Store::shared().shutdown();
  const std::string kept = Store::keptTransactionsPath();
  std::filesystem::create_directories(std::filesystem::path(kept).parent_path());
  ASSERT_TRUE(FileIO::writeFileAtomically(
      kept, R"({"lastId":9,"transactions":[)" + entry(3) + "," + entry(7) + "," + entry(3) + "]}",
      0600));
  restart();
  EXPECT_EQ(unfinishedIds(), (std::vector<std::uint64_t>{3, 7}));
  finish(3);
  ASSERT_TRUE(VeskTesting::storeSettles());
  for (int opening = 0; opening < 3; ++opening) {
    restart();
    EXPECT_EQ(unfinishedIds(), std::vector<std::uint64_t>{7});
  }
}

// One charge and one finish, through either purchase interface, with ten and with thousands of
// transactions kept: the store writes as many bytes to keep them and looks at as many
// transactions. A compaction the journal's growth calls for comes only after as many appends as
// there are transactions kept, so none falls into either measure.
TEST_F(StoreKitJournalTest, AChargeAndAFinishWriteAsMuchWithTenOrThousandsKept) {
  // Finishes the purchases of its own order as they arrive; the backlog stays unfinished.
  class FinishingObserver : public RecordingObserver {
   public:
    void paymentQueueUpdatedTransactions(
        SKPaymentQueue& queue,
        const std::vector<std::shared_ptr<SKPaymentTransaction>>& transactions) override {
      RecordingObserver::paymentQueueUpdatedTransactions(queue, transactions);
      for (const auto& t : transactions) {
        if (t->payment().applicationUsername == "order-1" &&
            t->transactionState() == SKPaymentTransactionState::purchased) {
          queue.finishTransaction(t);
          ++finished;
        }
      }
    }
    int finished = 0;
  };
  struct Case {
    const char* name;
    bool observed;  // through the transaction observer, else the asynchronous interface
  };
  for (const Case& c :
       {Case{"the asynchronous interface", false}, Case{"the transaction observer", true}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint64_t> written;
    std::vector<std::uint64_t> visited;
    for (const std::uint64_t count : {std::uint64_t{10}, std::uint64_t{5000}}) {
      SCOPED_TRACE(count);
      Store::shared().shutdown();
      ASSERT_NO_FATAL_FAILURE(VeskTesting::writeKeptBacklog(
          count, "gems.small", [](std::uint64_t id) { return "u" + std::to_string(id % 10); }));
      Store::shared().configure(settings());
      auto observer = std::make_shared<FinishingObserver>();
      if (c.observed) {
        SKPaymentQueue::defaultQueue().addTransactionObserver(observer);
        drainMainQueue();  // the backlog, handed over before the measure
        ASSERT_EQ(observer->seen.size(), count);
      }
      ASSERT_TRUE(VeskTesting::storeSettles());

      const auto bytesBefore = StoreScripting::keptBytesWritten();
      const auto visitedBefore = StoreScripting::transactionsVisited();
      if (c.observed) {
        SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "order-1", 1});
        drainMainQueue();
        EXPECT_EQ(observer->finished, 1);
      } else {
        finish(buy());
      }
      ASSERT_TRUE(VeskTesting::storeSettles());
      written.push_back(StoreScripting::keptBytesWritten() - bytesBefore);
      visited.push_back(StoreScripting::transactionsVisited() - visitedBefore);

      EXPECT_EQ(Store::shared().unfinishedTransactions().size(), count);
      EXPECT_EQ(VeskTesting::keptOnDisk()->size(), count);
      SKPaymentQueue::defaultQueue().removeTransactionObserver(observer);
    }
    EXPECT_GT(written[0], 0u);
    EXPECT_EQ(written[0], written[1]) << "bytes kept with 10 and with 5000 kept";
    EXPECT_EQ(visited[0], visited[1]) << "transactions looked at with 10 and with 5000 kept";
  }
}

// The journal is compacted once it holds as many lines as there are transactions kept: it never
// grows much past that, and the kept files written in all come to a few times the backlog for
// appends of a few times the backlog, never a kept file per append.
TEST_F(StoreKitJournalTest, TheJournalIsCompactedAfterAsManyAppendsAsTheBacklog) {
  constexpr std::uint64_t kKept = 200;
  constexpr std::uint64_t kPairs = 2 * kKept;  // a charge and a finish each: 4 backlogs of lines
  Store::shared().shutdown();
  ASSERT_NO_FATAL_FAILURE(VeskTesting::writeKeptBacklog(
      kKept, "gems.small", [](std::uint64_t id) { return "u" + std::to_string(id % 10); }));
  Store::shared().configure(settings());
  const auto keptFile = FileIO::readFile(Store::keptTransactionsPath());
  ASSERT_TRUE(keptFile);
  // One pair's lines, well before any compaction is due: the whole journal.
  finish(buy());
  ASSERT_TRUE(VeskTesting::storeSettles());
  const std::uint64_t pairBytes =
      FileIO::readFile(VeskTesting::keptJournalPath()).value_or("").size();
  ASSERT_GT(pairBytes, 0u);

  const auto before = StoreScripting::keptBytesWritten();
  for (std::uint64_t i = 1; i < kPairs; ++i) finish(buy());
  ASSERT_TRUE(VeskTesting::storeSettles());
  const auto written = StoreScripting::keptBytesWritten() - before;

  const auto compacted = FileIO::readFile(Store::keptTransactionsPath());
  ASSERT_TRUE(compacted);
  EXPECT_NE(*compacted, *keptFile) << "never compacted";
  const auto journal = FileIO::readFile(VeskTesting::keptJournalPath()).value_or("");
  EXPECT_LE(static_cast<std::uint64_t>(std::count(journal.begin(), journal.end(), '\n')),
            kKept + 1);
  EXPECT_FALSE(exists(VeskTesting::setAsideJournalPath()));
  // The lines, and one kept file for each backlog's worth of them (and one more at most).
  const std::uint64_t compactions = 2 * kPairs / kKept + 1;
  EXPECT_LE(written, (kPairs - 1) * pairBytes + compactions * (keptFile->size() + 1024))
      << "kept files written far more often than once per backlog of appends";
  EXPECT_EQ(VeskTesting::keptOnDisk()->size(), kKept);
  restart();
  EXPECT_EQ(Store::shared().unfinishedTransactions().size(), kKept);
}
