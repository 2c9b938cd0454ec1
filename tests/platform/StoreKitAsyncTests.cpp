/*
 * Exercises the async purchase interface against a scripted store: purchases, transaction and
 * storefront streams, and the task pool behind them. A test queues an outcome through
 * StoreScripting, makes the purchase that uses it up, then compares the returned or thrown result
 * with what Store::shared() says was charged. Stream elements arrive on other threads, so handlers
 * gather them under a lock and the test calls storeSettles() before reading them. Because the
 * store is shared and keeps its state from one loop pass to the next, the table-driven tests
 * compare charge counts with a count taken just before the purchase.
 */
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/MainQueue.h"
#include "platform/storekit/AsyncStore.h"
#include "platform/storekit/PaymentQueue.h"
#include "platform/storekit/Store.h"
#include "platform/storekit/StoreScripting.h"
#include "platform/storekit/TaskPool.h"
#include "support/StoreKitFixture.h"

using namespace VeskPlatform;
using namespace VeskPlatform::StoreKit;
using Kind = PurchaseScript::Kind;
using VeskTesting::RecordingObserver;
using VeskTesting::script;

namespace {

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class StoreKitAsyncTest : public VeskTesting::StoreKitTest {};

// Must stay a well-formed UUID in lower case: one test buys with its upper-case form and expects
// exactly this text back.
const char* kToken = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Looks up exactly one product. It throws because gtest's fatal assertions only work in functions
// returning void.
Product product(const std::string& id) {
  auto found = Product::products({id});
  if (found.size() != 1) throw std::runtime_error("no product " + id);
  return found[0];
}

// What a stream handed its handler, and on which threads.
template <typename Element>
struct Collected {
  // Guards both containers below, since add() runs on a stream's thread while the test thread may
  // be reading.
  std::mutex mutex;
  std::vector<Element> elements;
  std::set<std::thread::id> threads;
  void add(const Element& e) {
    std::lock_guard<std::mutex> lock(mutex);
    elements.push_back(e);
    threads.insert(std::this_thread::get_id());
  }
  // Returns a copy made under the lock, so the caller can index and compare it without holding
  // anything.
  std::vector<Element> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return elements;
  }
};

// Keeps the order of arrival and any duplicates, so comparing with a literal list checks order and
// count together.
std::vector<std::string> productsOf(const std::vector<VerificationResult>& results) {
  std::vector<std::string> ids;
  for (const auto& r : results) ids.push_back(r.transaction.productID);
  return ids;
}

}  // namespace

TEST_F(StoreKitAsyncTest, EachScriptedOutcomeOfAPurchase) {
  struct Case {
    const char* name;
    PurchaseScript script;
    std::optional<PurchaseResult::Kind> result;  // none: the call throws
    // Separate from thrownCode because a purchase that fails verification still returns success
    // and is still charged; the error travels inside the result.
    std::optional<long> verificationError;        // with success
    std::optional<long> thrownCode;
    bool charged;
  };
  const std::vector<Case> cases = {
      {"no script", PurchaseScript{}, PurchaseResult::Kind::success, std::nullopt, std::nullopt,
       true},
      {"purchased", script(Kind::purchased), PurchaseResult::Kind::success, std::nullopt,
       std::nullopt, true},
      {"unverified", script(Kind::unverified, 0, "", VerificationErrorKind::invalidCertificateChain),
       PurchaseResult::Kind::success, 1, std::nullopt, true},
      {"no receipt", script(Kind::noReceipt), PurchaseResult::Kind::success, std::nullopt,
       std::nullopt, true},
      {"cancelled", script(Kind::cancelled), PurchaseResult::Kind::userCancelled, std::nullopt,
       std::nullopt, false},
      {"failed", script(Kind::failed, 1), std::nullopt, std::nullopt, 1, false},
      {"throws", script(Kind::throws), std::nullopt, std::nullopt, 0, false},
      {"deferred", script(Kind::deferred), PurchaseResult::Kind::pending, std::nullopt,
       std::nullopt, false},
  };
  const Product gems = product("gems.small");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Charges pile up across the cases, so each one is judged by growth: 1 for a charged case, 0
    // for the others.
    const auto chargedBefore = Store::shared().chargedTransactions().size();
    VeskPlatform::StoreKit::StoreScripting().scriptNextPurchase(c.script);
    PurchaseOptions options;
    options.appAccountToken = kToken;
    std::optional<PurchaseResult> result;
    std::optional<Error> thrown;
    try {
      result = gems.purchase(options);
    } catch (const StoreKitException& e) {
      thrown = e.error;
    }
    // Guards the dereferences that follow. With no result a StoreKitException must have been
    // caught, so thrown is set; any other exception would have left the test.
    ASSERT_EQ(result.has_value(), c.result.has_value());
    // Tests whether a code is present, not its value: the "throws" case expects code 0 and still
    // takes this branch.
    if (c.thrownCode) {
      EXPECT_EQ(thrown->domain, kStoreKitErrorDomain);
      EXPECT_EQ(thrown->code, *c.thrownCode);
    } else {
      EXPECT_EQ(result->kind, *c.result);
    }
    const auto charged = Store::shared().chargedTransactions();
    ASSERT_EQ(charged.size(), chargedBefore + (c.charged ? 1 : 0));
    if (!c.charged) {
      if (result) {
        EXPECT_FALSE(result->verification);
      }
      continue;
    }
    ASSERT_TRUE(result->verification);
    const auto& verification = *result->verification;
    EXPECT_EQ(verification.transaction.id, charged.back().id);
    EXPECT_EQ(verification.transaction.productID, "gems.small");
    EXPECT_EQ(verification.transaction.appAccountToken, std::string(kToken));
    // Verified exactly when the case names no error. For "unverified" the optional holds 1, so
    // verified() must be false and the code below must be 1.
    EXPECT_EQ(verification.verified(), !c.verificationError);
    if (c.verificationError) {
      EXPECT_EQ(verification.verificationError->domain, kVerificationErrorDomain);
      EXPECT_EQ(verification.verificationError->code, *c.verificationError);
    }
    // Earlier cases expect a receipt at this path, so for noReceipt it has to be gone by now;
    // merely not writing a new one would fail here.
    EXPECT_EQ(std::filesystem::exists(Store::receiptPath()), c.script.kind != Kind::noReceipt);
    // Charged means unfinished until the app finishes it, verified or not.
    auto unfinished = Transaction::unfinished();
    ASSERT_FALSE(unfinished.empty());
    EXPECT_EQ(unfinished.back().transaction.id, verification.transaction.id);
    EXPECT_EQ(unfinished.back().verified(), verification.verified());
    // Finishing here leaves nothing unfinished for the next case, whose own emptiness check would
    // otherwise fail.
    verification.transaction.finish();
    EXPECT_TRUE(Transaction::unfinished().empty());
  }
}

TEST_F(StoreKitAsyncTest, AccountTokensMustBeUuidsAndAreKeptInLowerCase) {
  const Product gems = product("gems.small");
  // The third token is one digit short in its last group; the fourth has the right length but an x
  // where the first hyphen belongs, so a length check alone would let it through.
  for (const char* bad : {"player-7", "", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5bxd9cb-469f-a165-70867728950e"}) {
    SCOPED_TRACE(bad);
    PurchaseOptions options;
    options.appAccountToken = bad;
    try {
      gems.purchase(options);
      ADD_FAILURE() << "a purchase with a non-UUID token went through";
    } catch (const StoreKitException& e) {
      EXPECT_EQ(e.error.domain, kStoreKitErrorDomain);
      EXPECT_EQ(e.error.code, static_cast<long>(StoreKitErrorCode::systemError));
    }
  }
  // Shows that a bad token is refused before anything is charged, not after.
  EXPECT_TRUE(Store::shared().chargedTransactions().empty());

  PurchaseOptions upper;
  upper.appAccountToken = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  auto result = gems.purchase(upper);
  EXPECT_EQ(result.verification->transaction.appAccountToken, std::string(kToken));
  // An unset token is allowed and stays unset on the transaction, unlike a malformed one.
  auto none = gems.purchase(PurchaseOptions{});
  EXPECT_FALSE(none.verification->transaction.appAccountToken);
}

TEST_F(StoreKitAsyncTest, ApprovedDeferredPurchasesArriveOnTheUpdateStreamDeclinedOnesNever) {
  Collected<VerificationResult> updates;
  auto subscription = observeTransactionUpdates([&](const VerificationResult& r) { updates.add(r); });
  // Two scripts are queued up front and each purchase takes one, so both purchases below come back
  // pending.
  VeskPlatform::StoreKit::StoreScripting().scriptNextPurchase(script(Kind::deferred));
  VeskPlatform::StoreKit::StoreScripting().scriptNextPurchase(script(Kind::deferred));
  PurchaseOptions options;
  options.appAccountToken = kToken;
  EXPECT_EQ(product("gems.small").purchase(options).kind, PurchaseResult::Kind::pending);
  EXPECT_EQ(product("gems.large").purchase(PurchaseOptions{}).kind, PurchaseResult::Kind::pending);
  // Pending purchases are settled oldest first: this call takes gems.small, bought first, which
  // leaves gems.large for the approval.
  VeskPlatform::StoreKit::StoreScripting().declineDeferred();  // gems.small
  VeskPlatform::StoreKit::StoreScripting().approveDeferred();  // gems.large
  ASSERT_TRUE(VeskTesting::storeSettles());
  auto seen = updates.snapshot();
  ASSERT_EQ(productsOf(seen), std::vector<std::string>{"gems.large"});
  EXPECT_TRUE(seen[0].verified());
  // Index 0 is the only charge: neither the pending state nor the decline charged anything.
  EXPECT_EQ(seen[0].transaction.id, Store::shared().chargedTransactions().at(0).id);
  EXPECT_FALSE(updates.threads.count(std::this_thread::get_id()));
}

TEST_F(StoreKitAsyncTest, ExternalTransactionsArriveOnTheUpdateStreamInOrder) {
  Collected<VerificationResult> updates;
  auto subscription = observeTransactionUpdates([&](const VerificationResult& r) { updates.add(r); });
  VeskPlatform::StoreKit::StoreScripting().injectExternalTransaction("gems.small");
  // Passing false makes the transaction arrive unverified, with invalidSignature. It is still
  // delivered, and still counts as unfinished.
  VeskPlatform::StoreKit::StoreScripting().injectExternalTransaction("gems.large", false);
  ASSERT_TRUE(VeskTesting::storeSettles());
  auto seen = updates.snapshot();
  ASSERT_EQ(productsOf(seen), (std::vector<std::string>{"gems.small", "gems.large"}));
  EXPECT_TRUE(seen[0].verified());
  ASSERT_FALSE(seen[1].verified());
  EXPECT_EQ(seen[1].verificationError->domain, kVerificationErrorDomain);
  EXPECT_EQ(seen[1].verificationError->code,
            static_cast<long>(VerificationErrorKind::invalidSignature));
  EXPECT_EQ(Transaction::unfinished().size(), 2u);
}

TEST_F(StoreKitAsyncTest, StorefrontChangeDuringAPurchaseAsksThePurchasesHandler) {
  struct Case {
    const char* name;
    std::optional<bool> answer;  // none: no handler
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"continue", true, true}, {"stop", false, false}, {"no handler", std::nullopt, true}};
  auto observer = std::make_shared<RecordingObserver>();
  SKPaymentQueue::defaultQueue().addTransactionObserver(observer);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the storefront back so that the scripted move to USA is a real change in each case. It
    // comes before the subscription, which must see USA alone.
    VeskPlatform::StoreKit::StoreScripting().setStorefront("CHN");
    Collected<Storefront> storefronts;
    auto subscription = observeStorefrontUpdates([&](const Storefront& s) { storefronts.add(s); });
    VeskPlatform::StoreKit::StoreScripting().scriptNextPurchase(script(Kind::storefrontChange, 0, "USA"));
    const auto chargedBefore = Store::shared().chargedTransactions().size();

    std::thread::id purchaseThread;
    std::thread::id handlerThread;
    std::vector<std::string> asked;
    std::optional<PurchaseResult> result;
    std::optional<Error> thrown;
    // Buying on a thread other than the test's makes the later comparison meaningful: the handler
    // has to run on the thread that called purchase(), whichever that is.
    std::thread buyer([&] {
      purchaseThread = std::this_thread::get_id();
      PurchaseOptions options;
      if (c.answer) {
        options.onStorefrontChange = [&](const Storefront& s) {
          handlerThread = std::this_thread::get_id();
          asked.push_back(s.countryCode);
          return *c.answer;
        };
      }
      try {
        result = product("gems.small").purchase(options);
      } catch (const StoreKitException& e) {
        thrown = e.error;
      }
    });
    // After the join, the locals the buyer wrote can be read here without a lock.
    buyer.join();
    if (c.answer) {
      EXPECT_EQ(asked, std::vector<std::string>{"USA"});
      EXPECT_EQ(handlerThread, purchaseThread);
    }
    EXPECT_EQ(result.has_value(), c.succeeds);
    if (c.succeeds) {
      EXPECT_EQ(result->kind, PurchaseResult::Kind::success);
      EXPECT_EQ(Store::shared().chargedTransactions().back().storefront, "USA");
    } else {
      ASSERT_TRUE(thrown);
      EXPECT_EQ(thrown->code, static_cast<long>(StoreKitErrorCode::notAvailableInStorefront));
    }
    EXPECT_EQ(Store::shared().chargedTransactions().size(), chargedBefore + (c.succeeds ? 1 : 0));
    // The storefront moves even when the handler answers false; that answer stops only the
    // purchase.
    EXPECT_EQ(Storefront::current()->countryCode, "USA");
    ASSERT_TRUE(VeskTesting::storeSettles());
    auto seen = storefronts.snapshot();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].countryCode, "USA");
    // Ends the stream before its Collected goes out of scope, and before the next case switches
    // back to CHN.
    subscription->cancel();
  }
  // Observer callbacks go through the main queue, so it has to be drained before they are counted.
  drainMainQueue();
  // The observer interface heard of every change too: USA in each case, and back to CHN for the
  // second and third.
  EXPECT_EQ(observer->storefrontChanges.size(), 5u);
}

// Proves serial delivery with a counter of handlers currently running, and proves order with a
// list.
TEST_F(StoreKitAsyncTest, StreamsRunOneElementAtATimeInOrderOnThreadsOfTheirOwn) {
  std::mutex mutex;
  std::vector<std::string> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto first = observeStorefrontUpdates([&](const Storefront& s) {
    // fetch_add returns the value before adding, so a lone handler sees 0; a second one entering
    // before the first leaves would see 1 and set the flag.
    if (inside.fetch_add(1) != 0) overlapped = true;
    {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(s.countryCode);
    }
    // A handler may call back into the store.
    EXPECT_TRUE(Storefront::current());
    inside.fetch_sub(1);
  });
  for (const char* code : {"USA", "JPN", "KOR", "CHN", "GBR"}) VeskPlatform::StoreKit::StoreScripting().setStorefront(code);
  ASSERT_TRUE(VeskTesting::storeSettles());
  EXPECT_FALSE(overlapped);
  std::lock_guard<std::mutex> lock(mutex);
  // Exactly the five changes: subscribing does not deliver the current storefront as a first
  // element.
  EXPECT_EQ(order, (std::vector<std::string>{"USA", "JPN", "KOR", "CHN", "GBR"}));
}

TEST_F(StoreKitAsyncTest, StreamsEndCleanlyOnCancelAndShutdown) {
  Collected<VerificationResult> updates;
  Collected<Storefront> storefronts;
  std::mutex holder;
  std::shared_ptr<Subscription> selfCancelling;
  auto updateStream = observeTransactionUpdates([&](const VerificationResult& r) {
    updates.add(r);
    // Finishes a temporary copy. The unfinished list checked below is empty afterwards, so
    // finishing takes effect in the store and not just on this object.
    Transaction{r.transaction}.finish();  // calls back into the store from the handler
  });
  selfCancelling = observeStorefrontUpdates([&](const Storefront& s) {
    storefronts.add(s);
    std::lock_guard<std::mutex> lock(holder);
    // Runs on the stream's own thread, so cancel() must not wait for the running handler to end,
    // or it would wait for itself.
    if (selfCancelling) selfCancelling->cancel();  // a handler ends its own stream
  });
  VeskPlatform::StoreKit::StoreScripting().setStorefront("USA");
  VeskPlatform::StoreKit::StoreScripting().injectExternalTransaction("gems.small");
  ASSERT_TRUE(VeskTesting::storeSettles());
  VeskPlatform::StoreKit::StoreScripting().setStorefront("JPN");  // the storefront stream has ended
  ASSERT_TRUE(VeskTesting::storeSettles());
  EXPECT_EQ(storefronts.snapshot().size(), 1u);
  EXPECT_EQ(updates.snapshot().size(), 1u);
  EXPECT_TRUE(Transaction::unfinished().empty()) << "the handler finished it";

  std::atomic<int> poolTasks{0};
  TaskPool::detached([&] { poolTasks++; });
  ASSERT_TRUE(VeskTesting::storeSettles());
  Store::shared().shutdown();  // joins the stream threads and the pool
  // Injected while nobody is subscribed. The store has to hold it for the subscription made
  // further down.
  VeskPlatform::StoreKit::StoreScripting().injectExternalTransaction("gems.large");
  ASSERT_TRUE(VeskTesting::storeSettles());
  EXPECT_EQ(updates.snapshot().size(), 1u) << "a stream ended by shutdown got more";
  {
    std::lock_guard<std::mutex> lock(holder);
    selfCancelling.reset();
  }

  // The process goes on: new subscriptions and pool tasks work after a shutdown.
  Collected<VerificationResult> later;
  auto again = observeTransactionUpdates([&](const VerificationResult& r) { later.add(r); });
  TaskPool::detached([&] { poolTasks++; });
  ASSERT_TRUE(VeskTesting::storeSettles());
  // Only gems.large comes: gems.small was finished by the first handler, so it is not delivered
  // again.
  EXPECT_EQ(productsOf(later.snapshot()), std::vector<std::string>{"gems.large"})
      << "what arrived with no subscriber goes to the next one";
  // One task ran before the shutdown and one after. Reading 2 here depends on storeSettles()
  // waiting for pool tasks as well as streams.
  EXPECT_EQ(poolTasks.load(), 2);
}

TEST_F(StoreKitAsyncTest, TaskPoolRunsTasksOffTheCallingThreadAndShutdownWaitsForRunningOnes) {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) {
    TaskPool::detached([&] {
      std::lock_guard<std::mutex> lock(mutex);
      threads.insert(std::this_thread::get_id());
      ran++;
    });
  }
  ASSERT_TRUE(TaskPool::waitUntilIdle());
  EXPECT_EQ(ran.load(), 20);
  EXPECT_FALSE(threads.count(std::this_thread::get_id()));
  // Twenty tasks may share threads, but never on more than four of them.
  EXPECT_LE(threads.size(), 4u);

  // Shutdown waits for the running tasks.
  std::mutex gate;
  // Held by the test thread so that tasks which have started cannot finish until it is released.
  std::unique_lock<std::mutex> closed(gate);
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  // Each task raises started and then blocks on the gate, so started reaches 4 only if four run at
  // once. With fewer pool threads the spin below would never end.
  for (int i = 0; i < 4; ++i) {
    TaskPool::detached([&] {
      started++;
      std::lock_guard<std::mutex> wait(gate);
      finished++;
    });
  }
  while (started.load() < 4) std::this_thread::yield();
  // A zero timeout makes this a plain query; it is false because four tasks are still blocked.
  EXPECT_FALSE(TaskPool::waitUntilIdle(std::chrono::milliseconds(0)));
  // Shutdown waits for tasks that need the gate this thread holds, so calling it here directly
  // would deadlock. Another thread makes the call while this one opens the gate.
  std::thread stopper([] { TaskPool::shutdown(); });
  closed.unlock();
  stopper.join();
  // All four had started before shutdown was called, so a count of 4 once it returns shows that it
  // waited for them.
  EXPECT_EQ(finished.load(), 4);
  EXPECT_TRUE(TaskPool::waitUntilIdle(std::chrono::milliseconds(0)));
  TaskPool::shutdown();  // idempotent
}
