#pragma once

#include <sys/types.h>
#include <unistd.h>

#include "VeskPlatform/VeskPlatformExport.h"

// Private to platform/storekit/: the state behind Store and the two purchase interfaces.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/storekit/AsyncStore.h"
#include "platform/storekit/PaymentQueue.h"
#include "platform/storekit/Store.h"
#include "platform/storekit/StoreScripting.h"

namespace VeskPlatform::StoreKit {

// Adds to the count of transactions the store looked at or copied for its callers
// (StoreScripting::transactionsVisited). Any thread.
VESKPLATFORM_EXPORT void countVisited(std::size_t transactions);

// A list of the store's that a backlog makes long (the kept transactions, the observer interface's
// queue, the ids waiting for an update stream): in arrival order, each item found and removed by
// its key through an index, never by a walk over the others, so that a finish costs the same with
// ten or ten thousand of them. Items with equal keys keep their arrival order. Every item handed
// out (walked over, found or copied) counts as visited. Not copyable: the index points into the
// list.
template <typename T, typename KeyOf>
class IndexedList {
  using Items = std::list<T>;

 public:
  using Key = std::decay_t<decltype(KeyOf{}(std::declval<const T&>()))>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;
    const_iterator() = default;
    explicit const_iterator(typename Items::const_iterator at) : at_(at) {}
    const T& operator*() const {
      countVisited(1);
      return *at_;
    }
    const T* operator->() const { return &**this; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }
    bool operator!=(const const_iterator& other) const { return at_ != other.at_; }

   private:
    typename Items::const_iterator at_;
  };

  IndexedList() = default;
  IndexedList(const IndexedList&) = delete;
  IndexedList& operator=(const IndexedList&) = delete;

  void push_back(T item) {
    Key key = KeyOf{}(item);
    items_.push_back(std::move(item));
    byKey_.emplace(std::move(key), std::prev(items_.end()));  // after the equal keys
  }
  void pop_back() {
    // The last item is the last of its equal keys.
    byKey_.erase(std::prev(byKey_.upper_bound(KeyOf{}(items_.back()))));
    items_.pop_back();
  }
  // The first item with this key; null when there is none.
  const T* find(const Key& key) const {
    const auto at = byKey_.find(key);
    if (at == byKey_.end()) return nullptr;
    countVisited(1);
    return &*at->second;
  }
  // Every item with this key, in arrival order.
  std::vector<T> findAll(const Key& key) const {
    std::vector<T> found;
    const auto range = byKey_.equal_range(key);
    for (auto at = range.first; at != range.second; ++at) found.push_back(*at->second);
    countVisited(found.size());
    return found;
  }
  // Removes the first item with this key; false when there is none.
  bool eraseFirst(const Key& key) {
    const auto at = byKey_.find(key);
    if (at == byKey_.end()) return false;
    items_.erase(at->second);
    byKey_.erase(at);
    return true;
  }
  void eraseAll(const Key& key) {
    const auto range = byKey_.equal_range(key);
    for (auto at = range.first; at != range.second; ++at) items_.erase(at->second);
    byKey_.erase(range.first, range.second);
  }
  void clear() {
    byKey_.clear();
    items_.clear();
  }
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  const_iterator begin() const { return const_iterator(items_.begin()); }
  const_iterator end() const { return const_iterator(items_.end()); }
  // The items in order, copied.
  std::vector<T> copy() const {
    countVisited(items_.size());
    return std::vector<T>(items_.begin(), items_.end());
  }

 private:
  Items items_;
  std::multimap<Key, typename Items::iterator> byKey_;
};

struct TransactionIdOf {
  std::uint64_t operator()(const StoreTransaction& t) const { return t.id; }
};
struct IdOf {
  std::uint64_t operator()(std::uint64_t id) const { return id; }
};
struct ViewOf {
  const SKPaymentTransaction* operator()(const std::shared_ptr<SKPaymentTransaction>& view) const {
    return view.get();
  }
};

// Counts store work that is queued or running on stream threads, so that Store::waitUntilIdle
// can wait for it. Shared with the stream threads, which may outlive a cancelled subscription.
struct VESKPLATFORM_EXPORT IdleTracker {
  std::mutex mutex;
  std::condition_variable cv;
  long busy = 0;
  void add(long n);
  bool waitIdle(std::chrono::steady_clock::time_point deadline);
};

// One subscription's thread (or the store's charging thread): runs queued elements one at a time,
// in order, never under a lock of the store. stop() ends the thread and joins it (from the thread
// itself it only lets it go); with `drain` the elements already queued run first. In a forked
// copy of the process that started it, stop() and the destructor touch neither its locks nor its
// thread, which are the other process's.
class VESKPLATFORM_EXPORT StreamWorker : public std::enable_shared_from_this<StreamWorker> {
 public:
  explicit StreamWorker(std::shared_ptr<IdleTracker> idle);
  ~StreamWorker();
  void start();                              // the thread holds the worker until it ends
  void push(std::function<void()> element);  // dropped once stopped
  void stop(bool drain = false);
  bool stopped() const;

 private:
  void run();                     // on the worker's thread
  bool startedElsewhere() const;  // started by another process: this one is a forked copy
  std::atomic<pid_t> owner_{0};   // the process that started the thread
  std::shared_ptr<IdleTracker> idle_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> elements_;
  bool stopped_ = false;
  bool draining_ = false;
  std::mutex joinMutex_;
  std::thread thread_;
};

// What a delivery sets on a transaction view just before the observers see it.
struct VESKPLATFORM_EXPORT ViewUpdate {
  std::shared_ptr<SKPaymentTransaction> view;
  SKPaymentTransactionState state = SKPaymentTransactionState::purchasing;
  std::optional<std::string> identifier;
  std::optional<Error> error;
};

struct VESKPLATFORM_EXPORT SKPaymentTransaction::Access {
  static void apply(const ViewUpdate& update);
  // Guards the state of every view (views are read rarely and briefly): one lock that the fork
  // handlers can take, where one per view could be held by any thread at a fork.
  static std::mutex& stateMutex();
};

// A purchase waiting for approval. `view` is set for the observer interface.
struct VESKPLATFORM_EXPORT DeferredPurchase {
  std::shared_ptr<SKPaymentTransaction> view;
  std::string productId;
  std::string applicationUsername;
  std::optional<std::string> appAccountToken;
};

// The app's receipt file as one opening of the store keeps it: a JSON array of the signed records
// of the unfinished transactions the store vouches for, in charge order. Every product of the
// catalogue is a consumable, so a finished transaction's record serves nothing and nothing reads
// it: the file may list it until the file is next written whole. A change costs the writer one
// record: a charge's record goes in place of the closing bracket (FileIO::overwriteTail; a process
// killed in the middle leaves a torn end, which the next opening writes again); a finish only
// leaves its record stale; once the stale records are as many as the live ones, the file is
// written again (atomically) with the live ones alone, a cost the finishes since have paid for, so
// that draining a backlog writes what the finished records hold, not what the backlog holds.
// A caller of the store queues a change under `mutex` (receiptChangeLocked, one record); a writer
// applies the changes queued so far and writes once, under no lock that a caller of the store
// takes. The writer is the store's thread, or a caller of the asynchronous interface that waits
// for its purchase to be listed; one at a time (`writing`). What tells the app of a purchase
// waits for the write that lists it (`waiting`).
struct VESKPLATFORM_EXPORT Receipt {
  // After Store::Impl::mutex; held to queue a change or to hand a write's outcome over, never
  // across the file's write.
  std::mutex mutex;
  std::condition_variable written;  // `done` moved on, or the writer left
  // Under `mutex`. A change: the record text to list for a transaction, or none to drop it.
  std::vector<std::pair<std::uint64_t, std::optional<std::string>>> changes;
  std::uint64_t requested = 0;  // changes made
  std::uint64_t done = 0;       // changes the file shows (or that a newer opening made moot)
  bool writeQueued = false;     // a write waits on the store's thread
  bool writing = false;         // a writer has taken changes and not yet written them
  // Run, in order, once `done` reaches their number (under `mutex`, so that nothing posted later
  // overtakes them).
  std::deque<std::pair<std::uint64_t, std::function<void()>>> waiting;
  // The writer's only (and the opening's that made it, before anyone else saw it).
  std::map<std::uint64_t, std::string> records;  // listed and unfinished, by transaction id
  std::size_t listed = 0;  // records the file lists: the live ones, and stale ones among them
  std::optional<std::size_t> size;  // the file's length as written or read; none: written whole
  std::string path;                 // the main bundle's receipt file of then
  bool retired = false;  // under Store::Impl::receiptFileMutex: a newer opening owns the file
};

struct VESKPLATFORM_EXPORT Store::Impl {
  // The process that made this state. A forked copy of it has none of the store's threads and
  // shares the app root, and so the kept file, with that process: it takes no payment (its
  // transaction would be gone from the kept file at that process's next write, charged and never
  // delivered again) and writes what its finishes change where it makes them.
  const pid_t homePid = ::getpid();
  bool forked() const { return ::getpid() != homePid; }
  // In a forked copy: refuses a payment, with an error line saying why. False elsewhere.
  bool refusesPaymentLocked() const;
  static Error forkedPaymentError(const char* domain);

  // The fork. A fork copies only the forking thread: a lock another thread held at that moment
  // would stay held in the copy for ever. The handlers take the store's locks before the fork
  // (after every store call under way) and give them back on both sides, so the copy gets them
  // free and the state whole; in the copy, the state the other process's threads use is set
  // aside, never destroyed (inherited). Lock order: chargeMutex, mutex, then compactMutex,
  // fileMutex, receiptFileMutex, the receipt's own lock and the views' state lock, in that order.
  static void forkPrepare();
  static void forkParent();
  static void forkChild();
  std::vector<std::shared_ptr<void>> inherited;  // in a forked copy: the other process's

  mutable std::mutex mutex;
  bool configured = false;
  Settings settings;
  std::vector<CatalogueProduct> catalogue;
  std::optional<std::string> storefront;
  bool canMakePayments = true;
  std::deque<PurchaseScript> scripts;
  int failingLookups = 0;
  Error lookupError;
  IndexedList<StoreTransaction, TransactionIdOf> unfinished;  // oldest first; as kept on disk
  std::vector<StoreTransaction> charged;                      // charged by this process
  std::uint64_t lastId = 0;                         // kept, so ids never repeat on this app root
  IndexedList<std::uint64_t, IdOf> pendingUpdates;  // for the next transaction-update subscription
  std::deque<DeferredPurchase> deferred;
  std::shared_ptr<void> signingKey;  // EVP_PKEY
  // The store's own thread, on which payments of the observer interface are charged (keeping the
  // transaction, signing its record), the journal follows finishes, the receipt is written and the
  // kept file compacted, never on the caller's. Started with the first payment or finish;
  // Store::shutdown lets it finish what is queued and joins it.
  std::shared_ptr<StreamWorker> charger;

  // Observer interface (main-queue deliveries).
  std::vector<std::weak_ptr<SKPaymentTransactionObserver>> observers;
  std::weak_ptr<SKPaymentQueueDelegate> delegate;
  IndexedList<std::shared_ptr<SKPaymentTransaction>, ViewOf> queue;
  // Which kept transaction each view of the queue shows, both ways (one view per transaction);
  // changed only through linkViewLocked / unlinkViewLocked.
  std::map<const SKPaymentTransaction*, std::uint64_t> viewIds;
  std::unordered_map<std::uint64_t, std::shared_ptr<SKPaymentTransaction>> viewById;

  // Asynchronous interface streams.
  std::shared_ptr<IdleTracker> idle = std::make_shared<IdleTracker>();
  std::vector<std::pair<std::shared_ptr<StreamWorker>,
                        std::shared_ptr<std::function<void(const VerificationResult&)>>>>
      updateHandlers;
  std::vector<std::pair<std::shared_ptr<StreamWorker>,
                        std::shared_ptr<std::function<void(const Storefront&)>>>>
      storefrontHandlers;

  // All *Locked members expect `mutex` held.
  // Opens the store with the default settings when the game has not configured it (a line in
  // the store's log names the missing call).
  void ensureConfiguredLocked();
  // `byGame`: the game's configure call; a line in the store's log names each setting whose
  // absence keeps purchases from being verified.
  void loadLocked(Settings newSettings, bool byGame);
  const CatalogueProduct* productLocked(const std::string& id) const;
  bool soldHereLocked(const CatalogueProduct& product) const;
  std::optional<PurchaseScript> nextScriptLocked();
  // Keeps the new transaction (one line appended to the journal), then charges it: writes its
  // signed record (only for a transaction the store vouches for) and queues it for the app's
  // receipt; the caller tells the app of it only once the receipt lists it (afterReceiptLocked,
  // writeReceiptUpTo). Nothing when it could not be kept: then nothing is charged, and the caller
  // fails the payment with a store error. Called with `mutex` held through `lock`, which it gives
  // back for the files' writes and the signature and takes again before it lists the transaction
  // (unfinished, charged, the receipt's change): a game's call on its main thread never waits for
  // a charge's files. chargeMutex, taken meanwhile, keeps charges in order, one at a time, and an
  // opening of the store out of their way.
  std::optional<StoreTransaction> charge(std::unique_lock<std::mutex>& lock,
                                         const std::string& productId, const std::string& username,
                                         const std::optional<std::string>& token,
                                         std::optional<VerificationErrorKind> verificationError,
                                         bool external);
  // Before `mutex`: held by a charge from its id to its listing, by Store::configure, by the exit
  // handler, and by the fork's handlers.
  std::mutex chargeMutex;
  // Takes chargeMutex, after the charge under way, if any (a charge, Store::configure and the exit
  // handler wait for it there, counted in chargeWaiters).
  std::unique_lock<std::mutex> takeChargeTurn();
  std::atomic<int> chargeWaiters{0};  // threads waiting for a charge under way
  // At open: lists the signed records of the unfinished transactions the store vouches for in a
  // new receipt (`receipt`), completing the charges that a game killed between keeping and
  // charging left without their record file or receipt entry: the receipt file is written at once
  // when it misses one, and by the store's thread when its stale records (finished transactions)
  // are as many as the live ones.
  void completeChargesLocked();
  // Drops a finished transaction from the kept ones and from the receipt; the journal follows on
  // the store's thread.
  bool finishLocked(std::uint64_t id);

  // The kept transactions on disk, under Library/StoreKit/ of the app root: the kept file
  // (transactions.json, {"lastId", "transactions"}) and the journal beside it
  // (transactions.journal), one line per change since the kept file was written:
  // {"add": <the transaction as the kept file lists it>} or {"finish": <id>}. Keeping a
  // transaction appends one line (FileIO::appendAndSync: in the file when the append returns,
  // synced by the I/O thread), so it costs what one transaction costs, whatever the backlog.
  // Opening reads the kept file, then a journal that a compaction set aside
  // (transactions.journal.compacting), then the journal, and replays their lines in order; a line
  // read twice changes nothing (an add of a kept id, a finish of a missing one), so files that a
  // process killed at any step left read as what it had kept. A torn last line (killed in the
  // middle of an append) is skipped and cut off, so that the next line starts a line of its own; a
  // damaged line elsewhere is skipped too, and a copy of its journal kept next to it, one for each
  // damage (FileIO::keepCopy: ".damaged", ".damaged-2"..., never overwritten). A damaged kept file
  // keeps every entry that reads, wherever it is: those before a cut, and past a damage that stops
  // the parse every entry of the writer's form, each read on its own; the file as it was goes to a
  // copy no later damage replaces, the log says where reading stopped and how many entries did not
  // read, and the file is written again with what read. When some of it neither reads nor counts
  // as an entry, it is left as it is instead, and not compacted.
  //
  // Compaction, on the store's thread, once the journal holds as many lines as there are
  // unfinished transactions (and at least kMinCompactionLines): sets the journal aside (a rename,
  // under fileMutex), replays the kept file and that journal into a new kept file (written
  // atomically), waits for its sync, and removes the journal set aside. Its cost is proportional
  // to the lines it replaces, and no lock that a caller of the store takes is held meanwhile.
  static constexpr std::size_t kMinCompactionLines = 64;
  // Appends `lines` (each ending in a new line) to the journal at `path`, after a new line when
  // its last line is torn. False when they could not be appended (nothing of them is then kept).
  // Takes fileMutex; `mutex` may be held.
  bool appendToJournal(const std::string& path, const std::string& lines, std::size_t count);
  // Queues a compaction on the store's thread when the journal has grown enough (mutex held).
  void compactWhenDueLocked();
  // A compaction; on the store's thread, or on a test's (StoreScripting::compactKeptFile). Holds
  // compactMutex throughout, fileMutex for the rename, no other lock of the store's.
  void compact();
  std::mutex compactMutex;     // held by a compaction; taken by an opening, after `mutex`
  bool compactQueued = false;  // under `mutex`
  // The kept file has parts that did not read and could not be counted as entries: it is left as
  // it is, never compacted, until an opening finds it readable. Set by an opening and a compaction.
  std::atomic<bool> keptFileLeftDamaged{false};
  std::mutex fileMutex;        // one appender of the journal at a time; after `mutex`
  // Under fileMutex: the journal the store appends to, how many lines it holds, and whether its
  // last line may be torn (read at open, or after an append that failed). The count is changed
  // under fileMutex and also read without it (compactWhenDueLocked, under `mutex`, which must not
  // wait for an append that holds fileMutex across its write).
  std::string journalPath;
  std::atomic<std::size_t> journalLines{0};
  bool journalTorn = false;
  // For tests (StoreScripting::stopNextCompactionAfter): the step after which the next compaction
  // stops, as a process killed there would leave its files (0: none). Under compactMutex.
  int stopCompactionAfter = 0;

  // The journal after a finish. A finish is the game's call on its main thread: its line is
  // appended by the store's own thread (`charger`), and finishes that come while one is queued
  // share the append. What a finish changed is appended before the store opens its files again
  // (configure), when the store shuts down, and when the process exits; a process killed before
  // that finds the transaction again at its next start, as one whose finish the store never heard.
  // Appending a finish twice changes nothing, so the store's thread and those three may each
  // append what the others took too.
  void keepLaterLocked();
  // Appends the finishes not yet appended (queued or being appended) now (mutex held).
  void keepPendingNowLocked();
  void keepNow();  // on the store's thread
  // At exit, in the process that opened the store (a forked copy takes no payment, and the
  // finishes its parent's thread had queued are the parent's): waits for a charge under way, so
  // that its journal line is in the file before the process's last flush; appends the finishes not
  // yet appended; and lets a compaction or a receipt write under way end while none starts after
  // (`exiting`), so that the store's thread adds nothing for the I/O thread once the process's last
  // flush has begun. Checks the process before it takes a lock. Registered by the first charge or
  // finish (registerExitHandler).
  static void keepPendingAtExit();
  static void registerExitHandler();
  std::atomic<bool> exiting{false};
  std::string finishesPath;                      // the journal the finishes belong to
  std::vector<std::uint64_t> finishesToKeep;     // finished, not yet taken
  std::vector<std::uint64_t> finishesBeingKept;  // taken by the store's thread, not yet appended
  bool keepQueued = false;                       // an append waits for the store's thread
  // For tests (StoreScripting::holdKeptFileWrites): while `holdKeptWrites`, the store's thread
  // waits between taking the finishes to append and appending them. All three under `mutex`.
  bool holdKeptWrites = false;
  int heldKeptWrites = 0;  // appends waiting there
  std::condition_variable keptWriteHold;
  void waitWhileKeptWritesHeld(std::unique_lock<std::mutex>& lock);

  // The receipt of this opening (made by loadLocked; under `mutex`). A change of it is queued with
  // receiptChangeLocked, and written by the store's thread or by writeReceiptUpTo.
  std::shared_ptr<Receipt> receipt = std::make_shared<Receipt>();
  std::mutex receiptFileMutex;  // one writer of the receipt file at a time; after `mutex`
  // Lists `record` (a signed record's JSON text) for transaction `id`, or drops the transaction
  // (none). Nothing in a forked copy, whose receipt is the other process's to write.
  void receiptChangeLocked(std::uint64_t id, std::optional<std::string> record);
  // The number of the last change made: a wait for it (writeReceiptUpTo) ends once the receipt
  // file shows that change and every earlier one.
  std::uint64_t receiptTicketLocked();
  // Runs `then` once the receipt file shows every change made so far, after whatever waits for an
  // earlier write (at once when nothing waits). Each delivery of the store goes through here, so
  // that deliveries keep the order the store made them in.
  void afterReceiptLocked(std::function<void()> then);
  // With no lock of the store held: writes `receipt` until it shows change `ticket`, or waits for
  // the writer that is at it. On the store's thread, and on a caller's that waits for its purchase.
  void writeReceiptUpTo(const std::shared_ptr<Receipt>& receipt, std::uint64_t ticket);
  // The writer's step (`writing` taken): applies `changes` to `receipt` and writes the file once,
  // under receiptFileMutex, at the cost of the records added, or whole when that is due.
  void applyReceiptChanges(
      Receipt& receipt, std::vector<std::pair<std::uint64_t, std::optional<std::string>>> changes);
  // For tests (StoreScripting::holdReceiptWrites): while `holdReceipt`, a writer of the receipt
  // waits after making its text and before writing it. All three under receiptHoldMutex, which
  // nothing else takes: a writer held there holds no lock of the store.
  std::mutex receiptHoldMutex;
  bool holdReceipt = false;
  int heldReceiptWrites = 0;
  std::condition_variable receiptHold;
  std::atomic<int> receiptWaiters{0};  // threads waiting in writeReceiptUpTo for another writer
  // Removes the temporary copies that writers killed before their rename left next to the kept
  // file, the receipt and the signed records.
  void sweepTemporaryCopiesLocked() const;
  // Notifies both interfaces when the storefront changes (`always`: also when it stays).
  void setStorefrontLocked(const std::string& countryCode, bool always);
  void publishUpdateLocked(const StoreTransaction& transaction);
  // The queue's view of a kept transaction, made (and queued) when it has none.
  std::shared_ptr<SKPaymentTransaction> viewForLocked(const StoreTransaction& transaction);
  void linkViewLocked(const std::shared_ptr<SKPaymentTransaction>& view, std::uint64_t id);
  void unlinkViewLocked(const SKPaymentTransaction* view);
  bool takeLookupFailureLocked(Error& error);
  // Queues `charge` on the charging thread (started when there is none), after those queued.
  void chargeLaterLocked(std::function<void()> charge);

  // Posts a delivery to the main queue once the receipt lists what was charged before it
  // (afterReceiptLocked; mutex held); `only`: to that observer alone.
  void post(std::vector<ViewUpdate> updates,
            std::shared_ptr<SKPaymentTransactionObserver> only = nullptr);
  // Hands `backlog` to `only` as purchased, in order, each exactly once, in main-queue tasks of at
  // most kMaxSlice transactions that stop early once a task has run for kSliceBudget; the rest
  // follow in a further task. Each task makes the views of its own slice, so the caller and every
  // task do work in proportion to a slice, never to the whole backlog.
  static constexpr std::size_t kMaxSlice = 16;
  static constexpr std::chrono::milliseconds kSliceBudget{2};
  void postInSlices(std::vector<StoreTransaction> backlog,
                    std::shared_ptr<SKPaymentTransactionObserver> only);
  // On the main queue: applies the updates and calls the observers (no lock held).
  void deliverNow(const std::vector<ViewUpdate>& updates,
                  const std::shared_ptr<SKPaymentTransactionObserver>& only);
  std::vector<std::shared_ptr<SKPaymentTransactionObserver>> liveObservers();
};

struct VESKPLATFORM_EXPORT StoreAccess {
  using Engine = Store::Impl;
  static Engine& impl() { return *Store::shared().impl_; }
  static Engine& impl(Store& store) { return *store.impl_; }
};

// Helpers shared by the interfaces.
VESKPLATFORM_EXPORT VerificationResult toVerificationResult(const StoreTransaction& transaction);
VESKPLATFORM_EXPORT std::optional<std::string> normalisedUuid(
    const std::string& text);  // lower case; none if not a UUID
VESKPLATFORM_EXPORT Error skError(SKErrorCode code);
VESKPLATFORM_EXPORT Error storeKitError(long code);

}  // namespace VeskPlatform::StoreKit
