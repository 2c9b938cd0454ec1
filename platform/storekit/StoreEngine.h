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
// out (walked over, found or copied) counts as visited, except in the snapshot that the kept file
// is written from, on the store's thread. Not copyable: the index points into the list.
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
  // The same, uncounted: for the kept file, which the store's thread writes off the callers' path.
  std::vector<T> snapshotForKeptFile() const {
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
  // aside, never destroyed (inherited). Lock order: mutex, fileMutex, the views' state lock.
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
  IndexedList<StoreTransaction, TransactionIdOf> unfinished;  // oldest first; the kept file's
  std::vector<StoreTransaction> charged;                      // charged by this process
  std::uint64_t lastId = 0;  // persisted, so ids never repeat on this app root
  IndexedList<std::uint64_t, IdOf> pendingUpdates;  // for the next transaction-update subscription
  std::deque<DeferredPurchase> deferred;
  std::shared_ptr<void> signingKey;  // EVP_PKEY
  // The store's own thread, on which payments of the observer interface are charged (keeping the
  // transaction, signing its record, writing the receipt) and the kept file follows finishes,
  // never on the caller's. Started with the first payment or finish; Store::shutdown lets it finish
  // what is queued and joins it.
  std::shared_ptr<StreamWorker> charger;
  // The process whose thread `charger` runs; read without a lock by the exit handler.
  std::atomic<pid_t> chargerPid{0};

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
  // Keeps the new transaction, then charges it: writes its signed record (only for a transaction
  // the store vouches for) and the app's receipt. Nothing when it could not be kept: then nothing
  // is charged, and the caller fails the payment with a store error.
  std::optional<StoreTransaction> chargeLocked(
      const std::string& productId, const std::string& username,
      const std::optional<std::string>& token,
      std::optional<VerificationErrorKind> verificationError, bool external);
  // At open: completes the charges of kept transactions that a game killed between keeping and
  // charging left without their record file or receipt entry.
  void completeChargesLocked();
  // Drops a finished transaction from the kept ones; the kept file follows on the store's thread.
  bool finishLocked(std::uint64_t id);
  // Writes the kept file now, on the calling thread. False when it could not be written.
  bool persistLocked();

  // The kept file after a finish. A finish is the game's call on its main thread, and a backlog of
  // thousands makes every rewrite of the file cost milliseconds: the rewrite goes to the store's
  // own thread (`charger`), and finishes that come while one is queued share it. Every write
  // carries the version of the kept transactions it shows and is dropped when the file already
  // shows a later one, so the file never goes back. What a finish changed is written
  // before the store opens its file again (configure), when the store shuts down, and when the
  // process exits; a process killed before that finds the transaction again at its next start, as
  // one whose finish the store never heard.
  struct KeptState {
    std::uint64_t version = 0;
    std::string path;
    std::uint64_t lastId = 0;
    std::vector<StoreTransaction> transactions;
  };
  void keepLaterLocked();
  KeptState keptStateLocked() const;
  // Writes the pending change now when one is queued or being written (mutex held).
  void keepPendingNowLocked();
  bool writeKept(const KeptState& state);  // no lock of the store held, or `mutex` only
  void keepNow();                          // on the store's thread
  // At exit, in the process whose store thread took the last change: writes it. Checks the
  // process before it takes a lock.
  static void keepPendingAtExit();
  std::uint64_t keptVersion = 0;     // bumped by every change of `unfinished` or `lastId`
  std::string keptPath;              // where the last change belongs (the app root of then)
  bool keepQueued = false;           // a change waits for the store's thread
  int keepWriting = 0;               // writes of the store's thread under way
  std::mutex fileMutex;              // one writer of the kept file at a time; after `mutex`
  std::uint64_t writtenVersion = 0;  // under fileMutex
  // For tests (StoreScripting::holdKeptFileWrites): while `holdKeptWrites`, the store's thread
  // waits between taking the state to write and writing it. All three under `mutex`.
  bool holdKeptWrites = false;
  int heldKeptWrites = 0;  // writes waiting there
  std::condition_variable keptWriteHold;
  void waitWhileKeptWritesHeld(std::unique_lock<std::mutex>& lock);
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

  // Posts a delivery to the main queue; `only`: to that observer alone.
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
