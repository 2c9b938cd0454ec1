/*
 * Answers product lookups, runs purchases, lists and finishes transactions, and feeds the update
 * streams, working on one store state behind a single mutex. A purchase takes its outcome from a
 * script under that lock, charges if the outcome calls for it, then releases the lock before it
 * waits for the receipt. A subscription starts a worker and registers it with its handler in the
 * shared state, from where updates are pushed to the worker's thread. Methods whose names end in
 * Locked are called here with the mutex held.
 */
#include "platform/storekit/AsyncStore.h"

#include <algorithm>
#include <cstdio>

#include "platform/storekit/StoreEngine.h"

// The asynchronous interface over the shared store state (StoreEngine.h). Lookups and purchases
// run on the caller's thread and never call app code under the store's lock; each stream runs
// its handler on a thread of its own (StreamWorker).
namespace VeskPlatform::StoreKit {

// The store knows a single code, which serves as both country code and id; without one there is no
// storefront.
std::optional<Storefront> Storefront::current() {
  auto code = Store::shared().storefront();
  if (!code) return std::nullopt;
  return Storefront{*code, *code};
}

void Transaction::finish() const {
  auto& impl = StoreAccess::impl();
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.ensureConfiguredLocked();
  impl.finishLocked(id);
  // The observer interface's view of it leaves the queue too.
  const auto known = impl.viewById.find(id);
  if (known == impl.viewById.end()) return;
  // A copy of the pointer, not a reference into the map, so the view stays alive through both
  // calls below even if its map entry goes.
  const auto view = known->second;
  impl.queue.eraseAll(view.get());
  impl.unlinkViewLocked(view.get());
}

std::vector<VerificationResult> Transaction::unfinished() {
  auto& impl = StoreAccess::impl();
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.ensureConfiguredLocked();
  std::vector<VerificationResult> results;
  // Results are built as values while the lock is held, so the caller can keep them while other
  // threads finish or add transactions.
  for (const auto& t : impl.unfinished) results.push_back(toVerificationResult(t));
  return results;
}

std::vector<VerificationResult> Transaction::unfinished(std::uint64_t id) {
  auto& impl = StoreAccess::impl();
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.ensureConfiguredLocked();
  std::vector<VerificationResult> results;
  for (const auto& t : impl.unfinished.findAll(id)) results.push_back(toVerificationResult(t));
  return results;
}

std::vector<Product> Product::products(const std::vector<std::string>& identifiers) {
  auto& impl = StoreAccess::impl();
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.ensureConfiguredLocked();
  Error failure;
  // A reported failure ends the whole lookup before any product is read, so the caller gets an
  // exception and no partial list.
  if (impl.takeLookupFailureLocked(failure)) throw StoreKitException(failure);
  std::vector<Product> found;
  for (const auto& id : identifiers) {
    const CatalogueProduct* product = impl.productLocked(id);
    if (!product || !impl.soldHereLocked(*product)) continue;
    // A repeated identifier counts once, at its first place: {"b", "a", "b"} gives b, then a.
    if (std::any_of(found.begin(), found.end(), [&](const Product& p) { return p.id == id; })) {
      continue;
    }
    found.push_back(Product{product->id, product->name, product->description, product->price,
                            product->currency});
  }
  return found;
}

PurchaseResult Product::purchase(const PurchaseOptions& options) const {
  std::optional<std::string> token;
  // The token is checked before the store is touched: a malformed one throws without a script
  // being asked for or anything charged.
  if (options.appAccountToken) {
    token = normalisedUuid(*options.appAccountToken);
    if (!token)
      throw StoreKitException(storeKitError(static_cast<long>(StoreKitErrorCode::systemError)));
  }
  auto& impl = StoreAccess::impl();
  using Kind = PurchaseScript::Kind;
  PurchaseScript script;
  PurchaseResult result;
  // A charge is returned once the app's receipt lists it, which the wait below sees to after the
  // store's lock is given back.
  std::shared_ptr<Receipt> receipt;
  std::uint64_t ticket = 0;
  // Shared by the direct outcomes and by the purchase that goes on after a storefront change. It
  // is given the lock object itself because impl.charge takes it, which is why the callers hold a
  // unique_lock. Filling `receipt` also marks the purchase as charged for the test after the
  // switch.
  const auto charge = [&](std::unique_lock<std::mutex>& lock,
                          std::optional<VerificationErrorKind> error) {
    const auto t = impl.charge(lock, id, "", token, error, false);
    // Not kept, so not charged: the payment fails with a store error.
    if (!t) throw StoreKitException(storeKitError(static_cast<long>(StoreKitErrorCode::unknown)));
    receipt = impl.receipt;
    // Taken under the lock right after the charge, so that waiting for this ticket covers the
    // transaction just made.
    ticket = impl.receiptTicketLocked();
    result.kind = PurchaseResult::Kind::success;
    result.verification = toVerificationResult(*t);
  };
  {
    std::unique_lock<std::mutex> lock(impl.mutex);
    impl.ensureConfiguredLocked();
    if (impl.refusesPaymentLocked())
      throw StoreKitException(StoreAccess::Engine::forkedPaymentError(kStoreKitErrorDomain));
    script = impl.nextScriptLocked().value_or(PurchaseScript{});
    switch (script.kind) {
      case Kind::purchased:
      case Kind::noReceipt:
      case Kind::unverified: {
        std::optional<VerificationErrorKind> error;
        // An unverified purchase is still charged and still returns success; the error travels
        // inside the verification result, so callers have to check verified() there.
        if (script.kind == Kind::unverified) error = script.verificationError;
        charge(lock, error);
        break;
      }
      case Kind::cancelled:
        result.kind = PurchaseResult::Kind::userCancelled;
        return result;
      case Kind::failed:
        throw StoreKitException(storeKitError(script.errorCode));
      case Kind::throws:
        throw StoreKitException(storeKitError(static_cast<long>(StoreKitErrorCode::unknown)));
      case Kind::deferred:
        // Nothing is charged yet, so this returns without waiting for a receipt. The entry keeps
        // the product id and token for the later charge.
        impl.deferred.push_back(DeferredPurchase{nullptr, id, "", token});
        result.kind = PurchaseResult::Kind::pending;
        return result;
      case Kind::storefrontChange:
        // The change takes effect before the app is asked, so an app that declines the purchase
        // still finds the new storefront in place. Leaving the switch here without a charge keeps
        // `receipt` null.
        impl.setStorefrontLocked(script.newStorefront, true);
        break;
    }
  }
  if (!receipt) {
    // The storefront changed during the purchase: the app decides on this thread, without the
    // lock.
    bool goOn = !options.onStorefrontChange ||
                options.onStorefrontChange(Storefront{script.newStorefront, script.newStorefront});
    if (!goOn) {
      throw StoreKitException(
          storeKitError(static_cast<long>(StoreKitErrorCode::notAvailableInStorefront)));
    }
    std::unique_lock<std::mutex> lock(impl.mutex);
    charge(lock, std::nullopt);
  }
  impl.writeReceiptUpTo(receipt, ticket);
  // Removed only after the wait, since a receipt write still under way would put the file back.
  if (script.kind == Kind::noReceipt) std::remove(Store::receiptPath().c_str());
  return result;
}

namespace {

// Ties the life of a stream to the object the caller holds. Cancelling and then destroying it
// calls stop() twice, so stop() has to accept a repeated call.
class StreamSubscription final : public Subscription {
 public:
  explicit StreamSubscription(std::shared_ptr<StreamWorker> worker) : worker_(std::move(worker)) {}
  ~StreamSubscription() override { cancel(); }
  void cancel() override { worker_->stop(); }

 private:
  std::shared_ptr<StreamWorker> worker_;
};

}  // namespace

std::shared_ptr<Subscription> observeTransactionUpdates(
    std::function<void(const VerificationResult&)> handler) {
  auto& impl = StoreAccess::impl();
  auto worker = std::make_shared<StreamWorker>(impl.idle);
  // One function object is shared by the registration and every queued call, so state the handler
  // keeps inside itself carries over from one update to the next.
  auto shared =
      std::make_shared<std::function<void(const VerificationResult&)>>(std::move(handler));
  worker->start();
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    impl.ensureConfiguredLocked();
    // What waited for a subscriber (once per process: the unfinished ones of an earlier run),
    // handed over once the receipt lists them.
    std::vector<VerificationResult> results;
    for (auto id : impl.pendingUpdates) {
      // An id may have been finished since it was queued; it is then skipped, and the clear below
      // drops it with the rest.
      const StoreTransaction* t = impl.unfinished.find(id);
      if (t != nullptr) results.push_back(toVerificationResult(*t));
    }
    impl.pendingUpdates.clear();
    if (!results.empty()) {
      // The captures are copies because this can run after the function has returned.
      impl.afterReceiptLocked([worker, shared, results] {
        for (const auto& result : results) worker->push([shared, result] { (*shared)(result); });
      });
    }
    // Registered under the same lock that emptied pendingUpdates, so no update can slip in between
    // the handover and the registration.
    impl.updateHandlers.emplace_back(worker, shared);
  }
  // The caller must keep the returned pointer: dropping the last copy ends the stream.
  return std::make_shared<StreamSubscription>(worker);
}

std::shared_ptr<Subscription> observeStorefrontUpdates(
    std::function<void(const Storefront&)> handler) {
  auto& impl = StoreAccess::impl();
  auto worker = std::make_shared<StreamWorker>(impl.idle);
  auto shared = std::make_shared<std::function<void(const Storefront&)>>(std::move(handler));
  worker->start();
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    impl.ensureConfiguredLocked();
    // No first value is pushed here, so a subscriber that needs the present storefront reads
    // Storefront::current() itself.
    impl.storefrontHandlers.emplace_back(worker, shared);
  }
  return std::make_shared<StreamSubscription>(worker);
}

}  // namespace VeskPlatform::StoreKit
