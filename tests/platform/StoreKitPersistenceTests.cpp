#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/StoreKitKeptBacklog.h"
#include "platform/foundation/AppContainer.h"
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

using namespace VeskPlatform;
using namespace VeskPlatform::StoreKit;
using State = SKPaymentTransactionState;
using Kind = PurchaseScript::Kind;
using VeskTesting::RecordingObserver;
using VeskTesting::script;

namespace {

class StoreKitPersistenceTest : public VeskTesting::StoreKitTest {};

mode_t modeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

Product product(const std::string& id) { return Product::products({id}).at(0); }

std::vector<std::uint64_t> idsOf(const std::vector<StoreTransaction>& transactions) {
  std::vector<std::uint64_t> ids;
  for (const auto& t : transactions) ids.push_back(t.id);
  return ids;
}

struct UpdateLog {
  std::mutex mutex;
  std::vector<std::uint64_t> ids;
  std::function<void(const VerificationResult&)> handler() {
    return [this](const VerificationResult& r) {
      std::lock_guard<std::mutex> lock(mutex);
      ids.push_back(r.transaction.id);
    };
  }
  std::vector<std::uint64_t> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return ids;
  }
};

}  // namespace

TEST_F(StoreKitPersistenceTest, UnfinishedTransactionsAreKeptInAPrivateFileWrittenAtomically) {
  const Product gems = product("gems.small");
  auto first = gems.purchase(PurchaseOptions{}).verification->transaction;
  VeskPlatform::StoreKit::StoreScripting().scriptNextPurchase(script(Kind::unverified));
  auto second = gems.purchase(PurchaseOptions{}).verification->transaction;
  auto third = gems.purchase(PurchaseOptions{}).verification->transaction;
  first.finish();
  // The journal follows a finish on the store's own thread.
  ASSERT_TRUE(VeskTesting::storeSettles());

  const std::string path = Store::keptTransactionsPath();
  EXPECT_EQ(path, AppContainer::libraryDirectory() + "/StoreKit/transactions.json");
  const std::string folder = std::filesystem::path(path).parent_path().string();
  EXPECT_EQ(modeOf(folder), 0700u);
  const auto namesInFolder = [&] {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.insert(entry.path().filename().string());
    return names;
  };
  // The charges and the finish went to the journal; once compacted, to the kept file. Only the
  // files themselves: no temporary copy is left behind.
  EXPECT_EQ(namesInFolder(), std::set<std::string>{"transactions.journal"});
  EXPECT_EQ(modeOf(VeskTesting::keptJournalPath()), 0600u);
  VeskPlatform::StoreKit::StoreScripting().compactKeptFile();
  EXPECT_EQ(namesInFolder(), std::set<std::string>{"transactions.json"});
  EXPECT_EQ(modeOf(path), 0600u);

  restart();
  EXPECT_EQ(idsOf(Store::shared().unfinishedTransactions()),
            (std::vector<std::uint64_t>{second.id, third.id}));
  auto unfinished = Transaction::unfinished();
  ASSERT_EQ(unfinished.size(), 2u);
  EXPECT_FALSE(unfinished[0].verified()) << "the verification outcome is kept too";
  EXPECT_TRUE(unfinished[1].verified());
  EXPECT_EQ(unfinished[0].transaction.productID, "gems.small");
  EXPECT_TRUE(Store::shared().chargedTransactions().empty()) << "charged by the earlier run";
}

// The kept file is the compact JSON text of its document, every text in it escaped as the JSON
// writer escapes it (bytes that are not UTF-8 replaced), so that the next process reads back each
// transaction as it was kept.
TEST_F(StoreKitPersistenceTest, TheKeptFileHoldsEveryTextAsTheJSONWriterWritesIt) {
  const std::vector<std::string> tags = {"plain-order-1", "quote \" and backslash \\",
                                         "new\nline\ttab\x01", "订单 №5", "bad \xff\xfe"};
  for (const auto& tag : tags) SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", tag, 1});
  drainMainQueue();
  const Product gems = product("gems.small");
  PurchaseOptions options;
  options.appAccountToken = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  auto withToken = gems.purchase(options);
  drainMainQueue();

  // Each line of the journal, and the kept file it is compacted into.
  const auto journal = FileIO::readFile(VeskTesting::keptJournalPath());
  ASSERT_TRUE(journal);
  std::istringstream lines(*journal);
  std::size_t added = 0;
  for (std::string line; std::getline(lines, line); ++added) {
    const auto parsed = JSONText::parse(line);
    ASSERT_TRUE(parsed.is_object() && parsed.contains("add")) << line;
    EXPECT_EQ(line, JSONText::dump(parsed));
  }
  EXPECT_EQ(added, tags.size() + 1);
  VeskPlatform::StoreKit::StoreScripting().compactKeptFile();
  const auto text = FileIO::readFile(Store::keptTransactionsPath());
  ASSERT_TRUE(text);
  const auto document = JSONText::parse(*text);
  ASSERT_TRUE(document.is_object());
  EXPECT_EQ(*text, JSONText::dump(document));
  ASSERT_EQ(document["transactions"].size(), tags.size() + 1);

  restart();
  const auto kept = Store::shared().unfinishedTransactions();
  ASSERT_EQ(kept.size(), tags.size() + 1);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    EXPECT_EQ(kept[i].applicationUsername, JSONText::validUtf8(tags[i]));
    EXPECT_EQ(kept[i].productId, "gems.small");
    EXPECT_FALSE(kept[i].appAccountToken);
  }
  EXPECT_EQ(kept.back().appAccountToken, "3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  EXPECT_EQ(kept.back().id, withToken.verification->transaction.id);
}

TEST_F(StoreKitPersistenceTest, ARestartedProcessGetsUnfinishedTransactionsOnceOnTheUpdateStream) {
  const Product gems = product("gems.small");
  auto kept = gems.purchase(PurchaseOptions{}).verification->transaction;
  restart();

  UpdateLog firstLog;
  UpdateLog secondLog;
  auto firstStream = observeTransactionUpdates(firstLog.handler());
  auto secondStream = observeTransactionUpdates(secondLog.handler());
  ASSERT_TRUE(VeskTesting::storeSettles());
  EXPECT_EQ(firstLog.snapshot(), std::vector<std::uint64_t>{kept.id});
  EXPECT_TRUE(secondLog.snapshot().empty()) << "only once per process";
  firstStream->cancel();
  auto thirdStream = observeTransactionUpdates(secondLog.handler());
  ASSERT_TRUE(VeskTesting::storeSettles());
  EXPECT_TRUE(secondLog.snapshot().empty());

  // Still unfinished: the next run gets it again.
  restart();
  UpdateLog nextRun;
  auto stream = observeTransactionUpdates(nextRun.handler());
  ASSERT_TRUE(VeskTesting::storeSettles());
  EXPECT_EQ(nextRun.snapshot(), std::vector<std::uint64_t>{kept.id});
  kept.finish();
  restart();
  UpdateLog finishedRun;
  auto last = observeTransactionUpdates(finishedRun.handler());
  ASSERT_TRUE(VeskTesting::storeSettles());
  EXPECT_TRUE(finishedRun.snapshot().empty());
}

TEST_F(StoreKitPersistenceTest, ARestartedProcessGetsUnfinishedTransactionsWhenAnObserverIsAdded) {
  auto observer = std::make_shared<RecordingObserver>();
  SKPaymentQueue::defaultQueue().addTransactionObserver(observer);
  SKPaymentQueue::defaultQueue().add(SKPayment{"gems.large", "tag-1", 1});
  drainMainQueue();
  ASSERT_EQ(observer->seen.size(), 2u);
  const auto id = observer->seen[1].identifier;
  restart();  // the app never finished it

  EXPECT_TRUE(SKPaymentQueue::defaultQueue().transactions().empty());
  auto next = std::make_shared<RecordingObserver>();
  SKPaymentQueue::defaultQueue().addTransactionObserver(next);
  EXPECT_TRUE(next->seen.empty()) << "delivered inline in the caller";
  drainMainQueue();
  ASSERT_EQ(next->seen.size(), 1u);
  EXPECT_EQ(next->seen[0].state, State::purchased);
  EXPECT_EQ(next->seen[0].identifier, id);
  EXPECT_EQ(next->seen[0].productId, "gems.large");
  EXPECT_EQ(next->seen[0].transaction->payment().applicationUsername, "tag-1");
  EXPECT_FALSE(next->offMainThread);
  ASSERT_EQ(SKPaymentQueue::defaultQueue().transactions().size(), 1u);

  SKPaymentQueue::defaultQueue().finishTransaction(next->seen[0].transaction);
  EXPECT_TRUE(SKPaymentQueue::defaultQueue().transactions().empty());
  restart();
  auto last = std::make_shared<RecordingObserver>();
  SKPaymentQueue::defaultQueue().addTransactionObserver(last);
  drainMainQueue();
  EXPECT_TRUE(last->seen.empty());
}

// A long backlog of kept transactions reaches a new observer a slice per main-queue task, each
// transaction once and in the kept order. The observer posts a marker task when it first hears of
// the backlog: it runs after the first task, so it sees how much that task handed over.
TEST_F(StoreKitPersistenceTest, AKeptBacklogReachesANewObserverInSlicesInOrder) {
  constexpr std::uint64_t kKept = 100;
  constexpr std::size_t kMaxSlice = 16;
  std::vector<std::string> keptIds;
  for (std::uint64_t id = 1; id <= kKept; ++id) keptIds.push_back(std::to_string(id));
  Store::shared().shutdown();
  ASSERT_NO_FATAL_FAILURE(VeskTesting::writeKeptBacklog(
      kKept, "gems.small", [](std::uint64_t id) { return "u" + std::to_string(id); }));
  Store::shared().configure(settings());

  struct BacklogObserver : RecordingObserver {
    void paymentQueueUpdatedTransactions(
        SKPaymentQueue& queue,
        const std::vector<std::shared_ptr<SKPaymentTransaction>>& transactions) override {
      if (seen.empty()) {
        MainQueue::shared().async([this] { firstTask = seen.size(); });
      }
      RecordingObserver::paymentQueueUpdatedTransactions(queue, transactions);
    }
    std::optional<std::size_t> firstTask;
  };
  auto observer = std::make_shared<BacklogObserver>();
  SKPaymentQueue::defaultQueue().addTransactionObserver(observer);
  EXPECT_TRUE(observer->seen.empty()) << "delivered inline in the caller";
  drainMainQueue();

  ASSERT_TRUE(observer->firstTask);
  EXPECT_GT(*observer->firstTask, 0u);
  EXPECT_LE(*observer->firstTask, kMaxSlice) << "the whole backlog in one main-queue task";
  std::vector<std::string> seenIds;
  for (const auto& seen : observer->seen) {
    EXPECT_EQ(seen.state, State::purchased);
    seenIds.push_back(seen.identifier.value_or(""));
  }
  EXPECT_EQ(seenIds, keptIds);
  EXPECT_EQ(SKPaymentQueue::defaultQueue().transactions().size(), kKept);
  EXPECT_FALSE(observer->offMainThread);
}

TEST_F(StoreKitPersistenceTest, TransactionIdsNeverRepeatAcrossRestartsEvenWhenTheClockGoesBack) {
  const Product gems = product("gems.small");
  const auto startMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           app.clock()->wallNow().time_since_epoch())
                           .count();
  std::vector<std::uint64_t> ids;
  ids.push_back(gems.purchase(PurchaseOptions{}).verification->transaction.id);
  ids.push_back(gems.purchase(PurchaseOptions{}).verification->transaction.id);  // same instant
  restart();
  ids.push_back(gems.purchase(PurchaseOptions{}).verification->transaction.id);
  app.clock()->setWallTime(app.clock()->wallNow() - std::chrono::hours(24));
  restart();
  ids.push_back(gems.purchase(PurchaseOptions{}).verification->transaction.id);
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]);
  // Ids start at the wall clock's milliseconds times 1000, so another app root buying a
  // millisecond later starts above this one's first thousand ids.
  EXPECT_EQ(ids[0], static_cast<std::uint64_t>(startMs) * 1000);
}

// A kept entry's text, as the store writes it; `id` as it is to stand in the text.
std::string keptEntry(const std::string& id, const std::string& verificationError = "null") {
  return R"({"id": )" + id + R"(, "productId": "p", "applicationUsername": "", "storefront": "CHN",
      "purchaseDateMs": 1, "external": false, "appAccountToken": null, "verificationError": )" +
         verificationError + "}";
}

// A kept entry as the store writes it: compact, members in name order.
std::string writtenEntry(int id) {
  return R"({"appAccountToken":null,"applicationUsername":"","external":false,"id":)" +
         std::to_string(id) +
         R"(,"productId":"p","purchaseDateMs":1,"storefront":"CHN","verificationError":null})";
}

// `text` with its first `from` replaced by `to`.
std::string changed(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// A kept file with damage: every entry that reads is kept, wherever it is (in a document that does
// not read whole, each entry of the store's own form is read on its own, up to the list's end),
// the file as it was is in a copy beside it, the log says where reading stopped and how many
// entries did not read (every part that is not a separator counted), and the file is written
// again whole (the next opening keeps the same and makes no copy). No content makes the opening
// throw: a number too large for any type is damage like any other.
TEST_F(StoreKitPersistenceTest, ADamagedKeptFileKeepsEveryEntryThatReads) {
  using Ids = std::vector<std::uint64_t>;
  const std::string good = keptEntry("3") + ", " + keptEntry("7");
  // The store's own form.
  const std::string head = R"({"lastId":9,"transactions":[)";
  const std::string written =
      head + writtenEntry(3) + "," + writtenEntry(5) + "," + writtenEntry(7) + "]}";
  const std::string cutInAnEntry =
      head + writtenEntry(3) + "," + writtenEntry(7) + "," + writtenEntry(8).substr(0, 40);
  // Cut before the entry's first colon: no member of it left, only its start.
  const std::string cutInAnEntrysStart =
      head + writtenEntry(3) + "," + writtenEntry(7) + "," + writtenEntry(8).substr(0, 10);
  const std::string firstChanged = changed(written, R"("external":false)", R"("external":fals)");
  const std::string semicolon = changed(written, "},{", "};{");
  const std::string middleCut =
      changed(written, R"("id":5,"productId":"p")", R"("id":5,"productId":"p)");
  const std::string startDamaged = changed(
      semicolon, writtenEntry(7),
      changed(writtenEntry(6), "appAccountToken", "appAccountTokem") + "," + writtenEntry(7));
  const auto at = [](const std::string& bytes, const std::string& part, std::size_t from = 0) {
    return std::optional<std::size_t>(bytes.find(part, from));
  };
  // Numbers that overflow every number type (a date whose second digit became an 'e', and what
  // the fuzz program found), in an entry and as the last id; a parse stops past them.
  const std::string dateOverflows =
      changed(written, R"("id":5,"productId":"p","purchaseDateMs":1)",
              R"("id":5,"productId":"p","purchaseDateMs":1e65700000001)");
  const std::string idOverflows = changed(written, R"("id":7)", R"("id":17972697587e8000)");
  const std::string lastIdOverflows = changed(written, "9", "1e65700000001");
  // Where the parse stops: at the number's last byte.
  const auto atItsEnd = [&](const std::string& bytes, const std::string& number) {
    return std::optional<std::size_t>(bytes.find(number) + number.size() - 1);
  };
  // An entry's opening brace changed: the first and a middle one.
  const std::string firstOpening =
      changed(written, writtenEntry(3), "x" + writtenEntry(3).substr(1));
  const std::string middleOpening =
      changed(written, writtenEntry(5), "x" + writtenEntry(5).substr(1));
  const std::string opening = "x\"appAccountToken\"";
  // A whole document with stray bytes after it: an entry past the list's end is not read.
  const std::string pastTheEnd = written + writtenEntry(8);
  const struct {
    const char* name;
    std::string bytes;
    Ids kept;
    std::size_t lost;                 // entries that did not read, as the log counts them
    std::optional<std::size_t> stop;  // where the log says reading stopped
  } cases[] = {
      {"unknown verification error",
       R"({"lastId": 9, "transactions": [)" + keptEntry("3") + ", " + keptEntry("5", "99") + ", " +
           keptEntry("7") + "]}",
       {3, 7},
       1,
       std::nullopt},
      {"id as text",
       R"({"lastId": 9, "transactions": [)" + keptEntry("\"5\"") + ", " + good + "]}",
       {3, 7},
       1,
       std::nullopt},
      {"negative id",
       R"({"lastId": 9, "transactions": [)" + good + ", " + keptEntry("-5") + "]}",
       {3, 7},
       1,
       std::nullopt},
      {"entry not an object",
       R"({"lastId": 9, "transactions": [5, )" + good + "]}",
       {3, 7},
       1,
       std::nullopt},
      {"no last id", R"({"transactions": [)" + good + "]}", {3, 7}, 0, std::nullopt},
      {"last id as text",
       R"({"lastId": "9", "transactions": [)" + good + "]}",
       {3, 7},
       0,
       std::nullopt},
      {"one byte cut off", written.substr(0, written.size() - 1), {3, 5, 7}, 0, written.size() - 1},
      {"cut in an entry", cutInAnEntry, {3, 7}, 1, cutInAnEntry.size()},
      {"cut in an entry's start", cutInAnEntrysStart, {3, 7}, 1, cutInAnEntrysStart.size()},
      {"not JSON", "{\"lastId\": 1, ", {}, 0, 14},
      {"not an object", "[]", {}, 0, std::nullopt},
      {"transactions not a list",
       R"({"lastId": 9, "transactions": {"id": 3}})",
       {},
       0,
       std::nullopt},
      {"nested too deep", std::string(300, '[') + std::string(300, ']'), {}, 0, 0},
      {"a changed byte in the first entry",
       firstChanged,
       {5, 7},
       1,
       at(firstChanged, R"(,"id":3)")},
      {"a ; between two entries", semicolon, {3, 5, 7}, 0, at(semicolon, ";")},
      {"a text cut open in the middle entry",
       middleCut,
       {3, 7},
       1,
       at(middleCut, "purchaseDateMs", middleCut.find(R"("id":5)"))},
      {"the list's name changed",
       changed(written, "transactions", "transactionz"),
       {3, 5, 7},
       0,
       std::nullopt},
      {"an entry's start changed in a whole document",
       changed(written, writtenEntry(5), changed(writtenEntry(5), "appAccount", "appAccuont")),
       {3, 7},
       1,
       std::nullopt},
      {"an entry's start changed past a stop", startDamaged, {3, 5, 7}, 1, at(startDamaged, ";")},
      {"a date that overflows", dateOverflows, {3, 7}, 1, atItsEnd(dateOverflows, "1e65700000001")},
      {"an id that overflows", idOverflows, {3, 5}, 1, atItsEnd(idOverflows, "17972697587e8000")},
      {"a last id that overflows",
       lastIdOverflows,
       {3, 5, 7},
       0,
       atItsEnd(lastIdOverflows, "1e65700000001")},
      {"the first entry's opening brace changed",
       firstOpening,
       {5, 7},
       1,
       at(firstOpening, opening)},
      {"a middle entry's opening brace changed",
       middleOpening,
       {3, 7},
       1,
       at(middleOpening, opening)},
      {"an entry past the list's end", pastTheEnd, {3, 5, 7}, 1, written.size()},
  };
  const std::string path = Store::keptTransactionsPath();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store::shared().shutdown();
    // A fresh folder: no journal of the case before, no copy of its damage.
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(FileIO::writeFileAtomically(path, c.bytes, 0600));
    std::vector<std::string> lines;
    OSLog::setObserver([&](const OSLog::Entry& entry) {
      if (entry.category == "StoreKit" && entry.type == OSLogType::error)
        lines.push_back(entry.text);
    });
    Store::shared().configure(settings());
    OSLog::setObserver(nullptr);
    EXPECT_EQ(idsOf(Store::shared().unfinishedTransactions()), c.kept);
    EXPECT_EQ(FileIO::readFile(path + ".damaged"), c.bytes);
    ASSERT_EQ(lines.size(), 1u);
    const std::string counts = std::to_string(c.kept.size()) + " read and kept, " +
                               std::to_string(c.lost) + " entries did not read";
    EXPECT_NE(lines[0].find(counts), std::string::npos) << lines[0];
    const std::string stop = c.stop ? "reading stopped at byte " + std::to_string(*c.stop) +
                                          " of " + std::to_string(c.bytes.size()) + ";"
                                    : "reading stopped";
    EXPECT_EQ(lines[0].find(stop) != std::string::npos, c.stop.has_value()) << lines[0];
    EXPECT_NE(FileIO::readFile(path), c.bytes) << "the file written again with what read";
    restart();
    EXPECT_EQ(idsOf(Store::shared().unfinishedTransactions()), c.kept);
    EXPECT_FALSE(std::filesystem::exists(path + ".damaged-2"))
        << "the file was written whole, or its copy kept once";
    // The store works on: a purchase is kept beside them, also through a compaction.
    std::atomic<int> refused{0};
    OSLog::setObserver([&](const OSLog::Entry& entry) {
      if (entry.text.find("not compacted") != std::string::npos) ++refused;
    });
    auto t = product("gems.small").purchase(PurchaseOptions{}).verification->transaction;
    ASSERT_TRUE(VeskTesting::storeSettles());
    StoreScripting().compactKeptFile();
    OSLog::setObserver(nullptr);
    EXPECT_EQ(refused.load(), 0) << "a compaction refused the file written again";
    restart();
    Ids withPurchase = c.kept;
    withPurchase.push_back(t.id);
    EXPECT_EQ(idsOf(Store::shared().unfinishedTransactions()), withPurchase);
  }
}

// One byte changed anywhere in a kept file of the store's form, or in a journal of charges, 160
// times in all: every entry (line) whose bytes are all there is kept, and one that did not read is
// counted in the log, never lost silently. Nothing throws.
TEST_F(StoreKitPersistenceTest, EveryWholeEntrySurvivesAChangedByteAnywhere) {
  constexpr std::uint64_t kEntries = 12;
  const std::string head = R"({"lastId":99,"transactions":[)";
  std::string kept = head, journal;
  std::vector<std::pair<std::size_t, std::size_t>> keptAt, journalAt;  // each entry's bytes
  for (std::uint64_t id = 1; id <= kEntries; ++id) {
    if (id > 1) kept += ',';
    keptAt.emplace_back(kept.size(), kept.size() + writtenEntry(static_cast<int>(id)).size());
    kept += writtenEntry(static_cast<int>(id));
    const std::string line = "{\"add\":" + writtenEntry(static_cast<int>(id)) + "}\n";
    journalAt.emplace_back(journal.size(), journal.size() + line.size() - 1);  // its line end not
    journal += line;
  }
  kept += "]}";
  const std::string path = Store::keptTransactionsPath();
  const std::string journalPath = VeskTesting::keptJournalPath();
  std::mt19937 random(52);
  for (int round = 0; round < 160; ++round) {
    const bool inJournal = round % 2 == 1;
    std::string bytes = inJournal ? journal : kept;
    // Half of the changes hit a byte of the form (a brace, bracket, comma, colon, quote or line
    // end), where a reader is most likely to lose what follows.
    std::size_t at = random() % bytes.size();
    while (round % 4 < 2 && std::string_view("{}[],:\"\n").find(bytes[at]) == std::string::npos)
      at = random() % bytes.size();
    const char was = bytes[at];
    while (bytes[at] == was) bytes[at] = static_cast<char>(random() % 256);
    SCOPED_TRACE(std::string(inJournal ? "journal" : "kept file") + ", byte " + std::to_string(at) +
                 " changed");
    Store::shared().shutdown();
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (inJournal) {
      std::ofstream(journalPath, std::ios::binary) << bytes;
    } else {
      ASSERT_TRUE(FileIO::writeFileAtomically(path, bytes, 0600));
    }
    std::size_t counted = 0;
    OSLog::setObserver([&](const OSLog::Entry& entry) {
      for (const std::string tail : {" entries did not read", " lines did not read"}) {
        const auto end = entry.text.find(tail);
        if (end == std::string::npos) continue;
        const auto start = entry.text.rfind(' ', end - 1) + 1;
        counted += std::stoul(entry.text.substr(start, end - start));
      }
    });
    ASSERT_NO_THROW(Store::shared().configure(settings()));
    OSLog::setObserver(nullptr);
    const auto ids = idsOf(Store::shared().unfinishedTransactions());
    const auto& entries = inJournal ? journalAt : keptAt;
    std::size_t whole = 0;
    for (std::uint64_t id = 1; id <= kEntries; ++id) {
      const auto [start, end] = entries[id - 1];
      if (at >= start && at < end) continue;
      ++whole;
      EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end())
          << "whole entry " << id << " lost";
    }
    // The changed entry reads or is counted; unless a digit of its id became another, which may
    // make it another entry's id (as good as any entry: nothing tells it apart).
    if (!std::isdigit(static_cast<unsigned char>(was)) ||
        !std::isdigit(static_cast<unsigned char>(bytes[at]))) {
      EXPECT_GE(ids.size() + counted, kEntries) << "an entry lost silently";
    }
    EXPECT_GE(ids.size(), whole);
  }
}

// A second damage never replaces the copy of the first: each is kept under a name of its own.
TEST_F(StoreKitPersistenceTest, EachDamageOfTheKeptFileGetsACopyOfItsOwn) {
  const std::string path = Store::keptTransactionsPath();
  const std::vector<std::string> damages = {
      R"({"transactions": [)" + keptEntry("3") + "]}",
      R"({"lastId": 9, "transactions": [)" + keptEntry("4", "99") + "]}",
      R"({"lastId":9,"transactions":[)" + writtenEntry(5),
  };
  for (const auto& bytes : damages) {
    Store::shared().shutdown();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(FileIO::writeFileAtomically(path, bytes, 0600));
    Store::shared().configure(settings());
  }
  EXPECT_EQ(FileIO::readFile(path + ".damaged"), damages[0]);
  EXPECT_EQ(FileIO::readFile(path + ".damaged-2"), damages[1]);
  EXPECT_EQ(FileIO::readFile(path + ".damaged-3"), damages[2]);
  EXPECT_EQ(idsOf(Store::shared().unfinishedTransactions()), std::vector<std::uint64_t>{5});
  EXPECT_EQ(modeOf(path + ".damaged-2"), 0600u);
}

TEST_F(StoreKitPersistenceTest, AWellFormedKeptEntryIsReadBackWithItsExactValues) {
  const std::string path = Store::keptTransactionsPath();
  Store::shared().shutdown();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_TRUE(FileIO::writeFileAtomically(path, R"({"lastId": 9, "transactions": [{"id": 5,
      "productId": "p", "applicationUsername": "u", "storefront": "USA", "purchaseDateMs": 77,
      "external": true, "appAccountToken": "0f8fad5b-d9cb-469f-a165-70867728950e",
      "verificationError": 3}]})",
                                          0600));
  Store::shared().configure(settings());
  auto kept = Store::shared().unfinishedTransactions();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].id, 5u);
  EXPECT_EQ(kept[0].applicationUsername, "u");
  EXPECT_EQ(kept[0].storefront, "USA");
  EXPECT_EQ(kept[0].purchaseDateMs, 77);
  EXPECT_TRUE(kept[0].external);
  EXPECT_EQ(kept[0].appAccountToken, std::string("0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_EQ(kept[0].verificationError, VerificationErrorKind::invalidEncoding);
}

// Purchases from several pool threads, storefront changes, external transactions and observer
// purchases at once, with both streams running handlers that call back into the store.
TEST_F(StoreKitPersistenceTest, ConcurrentPurchasesAndStreamsKeepEveryTransaction) {
  constexpr int kThreads = 4;
  constexpr int kPurchasesEach = 15;
  constexpr int kExternal = 10;
  UpdateLog updates;
  std::atomic<int> storefrontsSeen{0};
  auto updateStream = observeTransactionUpdates([&](const VerificationResult& r) {
    updates.handler()(r);
    Transaction{r.transaction}.finish();
  });
  auto storefrontStream = observeStorefrontUpdates([&](const Storefront& s) {
    storefrontsSeen++;
    (void)Product::products({"gems.small"});
    (void)Storefront::current();
  });
  auto observer = std::make_shared<RecordingObserver>();
  observer->finishes = true;
  SKPaymentQueue::defaultQueue().addTransactionObserver(observer);

  std::mutex mutex;
  std::vector<std::uint64_t> purchased;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    TaskPool::detached([&] {
      for (int i = 0; i < kPurchasesEach; ++i) {
        try {
          auto found = Product::products({"gems.small"});
          auto result = found.at(0).purchase(PurchaseOptions{});
          std::lock_guard<std::mutex> lock(mutex);
          purchased.push_back(result.verification->transaction.id);
        } catch (...) {
          failures++;
        }
      }
    });
  }
  std::thread flipper([] {
    for (int i = 0; i < 20; ++i)
      VeskPlatform::StoreKit::StoreScripting().setStorefront(i % 2 ? "CHN" : "USA");
  });
  std::thread injector([] {
    for (int i = 0; i < kExternal; ++i)
      VeskPlatform::StoreKit::StoreScripting().injectExternalTransaction("gems.small");
  });
  for (int i = 0; i < 10; ++i) {
    SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "", 1});
    MainQueue::shared().drain();
  }
  flipper.join();
  injector.join();
  ASSERT_TRUE(VeskTesting::storeSettles());
  drainMainQueue();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(purchased.size(), static_cast<std::size_t>(kThreads * kPurchasesEach));
  EXPECT_EQ(storefrontsSeen.load(), 20);
  EXPECT_EQ(updates.snapshot().size(), static_cast<std::size_t>(kExternal));
  const auto charged = Store::shared().chargedTransactions();
  EXPECT_EQ(charged.size(), static_cast<std::size_t>(kThreads * kPurchasesEach + kExternal + 10));
  std::set<std::uint64_t> distinct;
  for (const auto& t : charged) distinct.insert(t.id);
  EXPECT_EQ(distinct.size(), charged.size());
  // What is left unfinished is exactly the pool's purchases, and the kept file agrees.
  std::set<std::uint64_t> left;
  for (const auto& t : Store::shared().unfinishedTransactions()) left.insert(t.id);
  EXPECT_EQ(left, std::set<std::uint64_t>(purchased.begin(), purchased.end()));
  restart();
  EXPECT_EQ(Store::shared().unfinishedTransactions().size(), left.size());
}

// A payment whose transaction the store cannot keep charges nothing and fails with a store error,
// on either interface: no kept or charged transaction, no signed record, no receipt.
TEST_F(StoreKitPersistenceTest, APaymentWhoseTransactionCannotBeKeptFailsAndChargesNothing) {
  // A file where the kept file's folder should be: nothing can be kept there.
  const auto folder = std::filesystem::path(Store::keptTransactionsPath()).parent_path();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder.parent_path());
  std::ofstream(folder.string()) << "not a folder";
  restart();
  auto observer = std::make_shared<RecordingObserver>();
  SKPaymentQueue::defaultQueue().addTransactionObserver(observer);
  SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "tag", 1});
  drainMainQueue();
  ASSERT_EQ(observer->seen.size(), 2u);
  EXPECT_EQ(observer->seen[1].state, State::failed);
  EXPECT_EQ(observer->seen[1].errorDomain, kSKErrorDomain);
  EXPECT_EQ(observer->seen[1].errorCode, 0);
  EXPECT_FALSE(observer->seen[1].identifier);

  std::optional<Error> thrown;
  try {
    product("gems.small").purchase(PurchaseOptions{});
  } catch (const StoreKitException& e) {
    thrown = e.error;
  }
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->domain, kStoreKitErrorDomain);

  EXPECT_TRUE(Store::shared().chargedTransactions().empty());
  EXPECT_TRUE(Store::shared().unfinishedTransactions().empty());
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(recordsDirectory(), ec) || ec) << "no signed record";
  EXPECT_FALSE(std::filesystem::exists(Store::receiptPath()));
  SKPaymentQueue::defaultQueue().removeTransactionObserver(observer);
}

// Opening the store removes the temporary copies that killed writers left of the kept file, the
// receipt and the signed records, and nothing else.
TEST_F(StoreKitPersistenceTest, OpeningTheStoreSweepsTemporaryCopiesOfKilledWriters) {
  product("gems.small").purchase(PurchaseOptions{});
  VeskPlatform::StoreKit::StoreScripting().compactKeptFile();  // the kept file is there too
  const auto id = std::to_string(Store::shared().chargedTransactions().at(0).id);
  const std::string kept = Store::keptTransactionsPath();
  const std::string receipt = Store::receiptPath();
  auto folderOf = [](const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
  };
  auto write = [](const std::string& path) { std::ofstream(path) << "{}"; };
  const std::vector<std::string> stale = {
      folderOf(kept) + "/.transactions.json.tmp-Ab12Cd",
      folderOf(receipt) + "/.sandboxReceipt.tmp-Zz9Yy8",
      recordsDirectory() + "/." + id + ".json.tmp-Qw3Er4",
      recordsDirectory() + "/.4711.json.tmp-Ab12Cd",
  };
  const std::vector<std::string> others = {
      recordsDirectory() + "/" + id + ".json", recordsDirectory() + "/notes.txt",
      recordsDirectory() + "/.4711.json.tmp-short", folderOf(receipt) + "/sandboxReceipt", kept};
  for (const auto& path : stale) write(path);
  for (const auto& path : others) {
    if (!std::filesystem::exists(path)) write(path);
  }
  restart();
  for (const auto& path : stale) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  for (const auto& path : others) EXPECT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_EQ(Store::shared().unfinishedTransactions().size(), 1u);
}

// A transaction that fails the device's verification is charged and kept, but the store does
// not vouch for it: no signed record, nothing in the receipt, on either interface.
TEST_F(StoreKitPersistenceTest, AnUnverifiedTransactionHasNoSignedRecord) {
  auto observer = std::make_shared<RecordingObserver>();
  SKPaymentQueue::defaultQueue().addTransactionObserver(observer);
  VeskPlatform::StoreKit::StoreScripting().scriptNextPurchase(script(Kind::unverified));
  SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "tag", 1});
  drainMainQueue();
  VeskPlatform::StoreKit::StoreScripting().scriptNextPurchase(script(Kind::unverified));
  const auto result = product("gems.small").purchase(PurchaseOptions{});
  ASSERT_TRUE(result.verification);
  EXPECT_FALSE(result.verification->verified());
  const auto charged = Store::shared().chargedTransactions();
  ASSERT_EQ(charged.size(), 2u);
  EXPECT_EQ(Store::shared().unfinishedTransactions().size(), 2u);
  for (const auto& t : charged) {
    EXPECT_FALSE(std::filesystem::exists(recordsDirectory() + "/" + std::to_string(t.id) + ".json"))
        << t.id;
  }
  EXPECT_FALSE(std::filesystem::exists(Store::receiptPath()));

  // A verified one afterwards: its record alone is in the receipt.
  product("gems.small").purchase(PurchaseOptions{});
  const auto verified = Store::shared().chargedTransactions().back();
  const auto receipt = FileIO::readFile(Store::receiptPath());
  ASSERT_TRUE(receipt);
  const auto listed = nlohmann::json::parse(*receipt);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(listed[0]["payload"].get<std::string>())["transactionId"],
            std::to_string(verified.id));
  SKPaymentQueue::defaultQueue().removeTransactionObserver(observer);
}

// A game killed between keeping a transaction and charging it leaves a kept transaction without
// its signed record or receipt entry: opening the store completes the charge, once, and keeps a
// record that was written intact.
TEST_F(StoreKitPersistenceTest, OpeningTheStoreCompletesAChargeThatAKillCutShort) {
  struct Case {
    const char* name;
    bool recordWritten;
  };
  for (const Case& c :
       {Case{"killed before the record", false}, Case{"killed before the receipt", true}}) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    std::filesystem::remove(Store::receiptPath(), ec);
    const auto t = product("gems.small").purchase(PurchaseOptions{}).verification->transaction;
    const std::string record = recordsDirectory() + "/" + std::to_string(t.id) + ".json";
    const auto written = FileIO::readFile(record);
    ASSERT_TRUE(written);
    Store::shared().shutdown();
    if (!c.recordWritten) std::filesystem::remove(record);
    std::filesystem::remove(Store::receiptPath());

    for (int opening = 0; opening < 2; ++opening) {
      Store::shared().configure(settings());
      const auto again = FileIO::readFile(record);
      ASSERT_TRUE(again) << "no signed record after opening " << opening;
      const auto parsed = nlohmann::json::parse(*again);
      const auto payload = nlohmann::json::parse(parsed["payload"].get<std::string>());
      EXPECT_EQ(payload["transactionId"], std::to_string(t.id));
      EXPECT_EQ(payload["productId"], "gems.small");
      EXPECT_EQ(payload["purchaseDateMs"], t.purchaseDateMs);
      if (c.recordWritten) {
        EXPECT_EQ(*again, *written) << "an intact record is kept as it is";
      }
      const auto receipt = FileIO::readFile(Store::receiptPath());
      ASSERT_TRUE(receipt);
      const auto listed = nlohmann::json::parse(*receipt);
      ASSERT_EQ(listed.size(), 1u) << "listed once, also after a second opening";
      EXPECT_EQ(listed[0], parsed);
      Store::shared().shutdown();
    }
    Store::shared().configure(settings());
    EXPECT_EQ(idsOf(Store::shared().unfinishedTransactions()), std::vector<std::uint64_t>{t.id});
    t.finish();
  }
}

// The store's thread takes the finishes to append, then appends them: a newer change (a payment,
// kept where it is made) may land in between. The older append, arriving late, takes nothing of
// it back, or the newer payment would be lost.
TEST_F(StoreKitPersistenceTest, AnOlderStateArrivingLateNeverReplacesTheKeptFile) {
  const Product gems = product("gems.small");
  const auto finished = gems.purchase(PurchaseOptions{}).verification->transaction;
  VeskPlatform::StoreKit::StoreScripting scripting;
  scripting.holdKeptFileWrites();
  finished.finish();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (scripting.heldKeptFileWrites() == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the store's thread never wrote";
    std::this_thread::yield();
  }
  // Kept in the file before the payment returns: the newer state.
  const auto paid = gems.purchase(PurchaseOptions{}).verification->transaction;
  scripting.releaseKeptFileWrites();
  ASSERT_TRUE(VeskTesting::storeSettles());

  EXPECT_EQ(VeskTesting::keptOnDisk(), std::vector<std::uint64_t>{paid.id});
  scripting.compactKeptFile();
  const auto text = FileIO::readFile(Store::keptTransactionsPath());
  ASSERT_TRUE(text);
  const auto document = JSONText::parse(*text);
  ASSERT_EQ(document["transactions"].size(), 1u) << *text;
  EXPECT_EQ(document["transactions"][0]["id"], paid.id);
  restart();
  EXPECT_EQ(idsOf(Store::shared().unfinishedTransactions()), std::vector<std::uint64_t>{paid.id});
}

// Finishes leave the caller at once and are written by the store's thread: a game that finishes
// transactions and ends its process at once (returning from main, no shutdown) still finds them
// finished at its next start, also after many finishes in a row. The game holds the store
// thread's writes, so that only the exit handler can write what the finishes changed.
constexpr const char* kFinishingGameVariable = "VESK_STORE_FINISHING_GAME";

TEST_F(StoreKitPersistenceTest, FinishesAreKeptWhenTheGameEndsRightAfterThem) {
  const std::string ownRoot = AppContainer::root();
  for (const int bought : {1, 3, 200}) {
    const std::string rootFile = ownRoot + "/finishing-game-root";
    const auto game =
        VeskTesting::startOwnTest("StoreKitPersistenceTest.GameFinishesAndEnds",
                                  kFinishingGameVariable, std::to_string(bought) + " " + rootFile);
    ASSERT_TRUE(game && game->started());
    const auto status = game->wait(std::chrono::seconds(120));
    ASSERT_TRUE(status) << "the game's process did not end, " << bought << " bought";
    ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    const auto gameRoot = FileIO::readFile(rootFile);
    ASSERT_TRUE(gameRoot);

    // The game's next start: every transaction but the last one finished.
    AppContainer::setRoot(*gameRoot);
    restart();
    const auto kept = Store::shared().unfinishedTransactions();
    ASSERT_EQ(kept.size(), 1u) << bought << " bought";
    EXPECT_EQ(kept[0].applicationUsername, "order-" + std::to_string(bought - 1));
    Store::shared().shutdown();
    std::filesystem::remove_all(*gameRoot);
    AppContainer::setRoot(ownRoot);
    Store::shared().configure(settings());
  }
}

TEST_F(StoreKitPersistenceTest, GameFinishesAndEnds) {
  const char* setting = std::getenv(kFinishingGameVariable);
  if (!setting) {
    GTEST_SKIP() << "runs as the game's process of FinishesAreKeptWhenTheGameEndsRightAfterThem";
  }
  const std::string text = setting;
  const int bought = std::stoi(text.substr(0, text.find(' ')));
  auto observer = std::make_shared<RecordingObserver>();
  SKPaymentQueue::defaultQueue().addTransactionObserver(observer);
  for (int i = 0; i < bought; ++i)
    SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "order-" + std::to_string(i), 1});
  drainMainQueue();
  std::vector<std::shared_ptr<SKPaymentTransaction>> purchased;
  for (const auto& seen : observer->seen) {
    if (seen.state == SKPaymentTransactionState::purchased) purchased.push_back(seen.transaction);
  }
  ASSERT_EQ(purchased.size(), static_cast<std::size_t>(bought));
  // The fixture's folder outlives this process: the test that started it reads it and removes it.
  ASSERT_TRUE(
      FileIO::writeFileAtomically(text.substr(text.find(' ') + 1), AppContainer::root(), 0600));
  VeskPlatform::StoreKit::StoreScripting().holdKeptFileWrites();
  for (int i = 0; i + 1 < bought; ++i)
    SKPaymentQueue::defaultQueue().finishTransaction(purchased[i]);
  std::exit(0);  // as a game's main returns: the exit handlers run, the store is not shut down
}
