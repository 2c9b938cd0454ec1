#include "platform/storekit/PaymentQueue.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "platform/foundation/FileIO.h"
#include "platform/foundation/MainQueue.h"
#include "platform/storekit/StoreEngine.h"

// The transaction-observer interface over the shared store state (StoreEngine.h). Calls may come
// from any thread; observers, delegates and request delegates are called on the main queue only.
namespace VeskPlatform::StoreKit {

// ---------------------------------------------------------------------------------------------
// Transactions

std::mutex& SKPaymentTransaction::Access::stateMutex() {
  static std::mutex* mutex = new std::mutex();  // never destroyed: views may be read at exit
  return *mutex;
}

void SKPaymentTransaction::Access::apply(const ViewUpdate& update) {
  std::lock_guard<std::mutex> lock(stateMutex());
  update.view->state_ = update.state;
  if (update.identifier) update.view->identifier_ = update.identifier;
  update.view->error_ = update.error;
}

SKPaymentTransactionState SKPaymentTransaction::transactionState() const {
  std::lock_guard<std::mutex> lock(Access::stateMutex());
  return state_;
}

std::optional<std::string> SKPaymentTransaction::transactionIdentifier() const {
  std::lock_guard<std::mutex> lock(Access::stateMutex());
  return identifier_;
}

std::optional<Error> SKPaymentTransaction::error() const {
  std::lock_guard<std::mutex> lock(Access::stateMutex());
  return error_;
}

// ---------------------------------------------------------------------------------------------
// Products request

std::shared_ptr<SKProductsRequest> SKProductsRequest::make(std::set<std::string> identifiers) {
  return std::shared_ptr<SKProductsRequest>(new SKProductsRequest(std::move(identifiers)));
}

void SKProductsRequest::setDelegate(std::weak_ptr<SKProductsRequestDelegate> delegate) {
  delegate_ = std::move(delegate);
}

void SKProductsRequest::start() {
  auto& impl = StoreAccess::impl();
  Error failure;
  bool fails = false;
  SKProductsResponse response;
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    impl.ensureConfiguredLocked();
    fails = impl.takeLookupFailureLocked(failure);
    if (!fails) {
      for (const auto& id : identifiers_) {
        const CatalogueProduct* product = impl.productLocked(id);
        if (product && impl.soldHereLocked(*product)) {
          SKProduct found{product->id, product->name, product->description, product->price,
                          std::nullopt};
          if (!product->currency.empty()) found.priceCurrencyCode = product->currency;
          response.products.push_back(std::move(found));
        } else {
          response.invalidProductIdentifiers.push_back(id);
        }
      }
    }
  }
  // The request keeps itself alive until it has answered.
  MainQueue::shared().async([self = shared_from_this(), fails, failure, response] {
    auto delegate = self->delegate_.lock();
    if (!delegate) return;
    if (fails)
      delegate->requestDidFailWithError(*self, failure);
    else
      delegate->productsRequestDidReceive(*self, response);
  });
}

// ---------------------------------------------------------------------------------------------
// Payment queue

SKPaymentQueue& SKPaymentQueue::defaultQueue() {
  static SKPaymentQueue* queue = new SKPaymentQueue();  // reached from main-queue tasks at exit
  return *queue;
}

bool SKPaymentQueue::canMakePayments() { return Store::shared().canMakePayments(); }

void SKPaymentQueue::addTransactionObserver(std::weak_ptr<SKPaymentTransactionObserver> observer) {
  auto& impl = StoreAccess::impl();
  auto strong = observer.lock();
  if (!strong) return;
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.ensureConfiguredLocked();
  for (const auto& known : impl.observers) {
    if (known.lock() == strong) return;
  }
  impl.observers.push_back(std::move(observer));
  // The charged transactions the app has not finished, earlier runs' included, go to the new
  // observer as purchased, a slice per main-queue task (views made there too) so that a long
  // backlog never holds the caller or the main thread for long.
  if (!impl.unfinished.empty()) impl.postInSlices(impl.unfinished.copy(), strong);
}

void SKPaymentQueue::removeTransactionObserver(
    const std::shared_ptr<SKPaymentTransactionObserver>& observer) {
  auto& impl = StoreAccess::impl();
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.observers.erase(std::remove_if(impl.observers.begin(), impl.observers.end(),
                                      [&](const auto& weak) {
                                        auto known = weak.lock();
                                        return !known || known == observer;
                                      }),
                       impl.observers.end());
}

void SKPaymentQueue::setDelegate(std::weak_ptr<SKPaymentQueueDelegate> delegate) {
  auto& impl = StoreAccess::impl();
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.delegate = std::move(delegate);
}

namespace {

// Charges the payment behind `view` and delivers it as purchased (on the main queue), or as
// failed with `failure` (or with a store error when the store could not keep the transaction).
// `removeReceipt`: the receipt file is gone when the app hears of it.
void settle(StoreAccess::Engine& impl, const std::shared_ptr<SKPaymentTransaction>& view,
            std::optional<Error> failure, std::optional<VerificationErrorKind> verificationError,
            bool removeReceipt, bool deliverInline) {
  ViewUpdate update{view, SKPaymentTransactionState::failed, std::nullopt, failure};
  {
    std::unique_lock<std::mutex> lock(impl.mutex);
    if (!failure) {
      const auto& payment = view->payment();
      const auto t = impl.charge(lock, payment.productIdentifier, payment.applicationUsername,
                                 std::nullopt, verificationError, false);
      if (t) {
        impl.linkViewLocked(view, t->id);
        update.state = SKPaymentTransactionState::purchased;
        update.identifier = std::to_string(t->id);
      } else {
        // Not kept, so not charged: the payment fails with a store error.
        update.error = skError(SKErrorCode::unknown);
        removeReceipt = false;
      }
    }
    if (!deliverInline) {
      // Posted once the receipt lists the charge, in the order of the store's deliveries.
      impl.afterReceiptLocked([update, removeReceipt] {
        MainQueue::shared().async([update, removeReceipt] {
          if (removeReceipt) std::remove(Store::receiptPath().c_str());
          StoreAccess::impl().deliverNow({update}, nullptr);
        });
      });
      return;
    }
  }
  if (removeReceipt) std::remove(Store::receiptPath().c_str());
  impl.deliverNow({update}, nullptr);
}

}  // namespace

void SKPaymentQueue::add(const SKPayment& payment) {
  auto& impl = StoreAccess::impl();
  auto view = std::make_shared<SKPaymentTransaction>(payment);
  std::optional<PurchaseScript> script;
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    impl.ensureConfiguredLocked();
    impl.queue.push_back(view);
    impl.post(
        {ViewUpdate{view, SKPaymentTransactionState::purchasing, std::nullopt, std::nullopt}});
    if (impl.refusesPaymentLocked()) {
      impl.post({ViewUpdate{view, SKPaymentTransactionState::failed, std::nullopt,
                            StoreAccess::Engine::forkedPaymentError(kSKErrorDomain)}});
      return;
    }
    const CatalogueProduct* product = impl.productLocked(payment.productIdentifier);
    if (!impl.canMakePayments || !product || !impl.soldHereLocked(*product)) {
      impl.post(
          {ViewUpdate{view, SKPaymentTransactionState::failed, std::nullopt,
                      skError(!impl.canMakePayments ? SKErrorCode::paymentNotAllowed
                                                    : SKErrorCode::storeProductNotAvailable)}});
      return;
    }
    script = impl.nextScriptLocked();
    if (!script) script = PurchaseScript{};
    using Kind = PurchaseScript::Kind;
    switch (script->kind) {
      case Kind::cancelled:
        impl.post({ViewUpdate{view, SKPaymentTransactionState::failed, std::nullopt,
                              skError(SKErrorCode::paymentCancelled)}});
        return;
      case Kind::failed:
        impl.post({ViewUpdate{view, SKPaymentTransactionState::failed, std::nullopt,
                              Error{kSKErrorDomain, script->errorCode, "The payment failed."}}});
        return;
      case Kind::throws:
        impl.post({ViewUpdate{view, SKPaymentTransactionState::failed, std::nullopt,
                              skError(SKErrorCode::unknown)}});
        return;
      case Kind::deferred:
        impl.post(
            {ViewUpdate{view, SKPaymentTransactionState::deferred, std::nullopt, std::nullopt}});
        impl.deferred.push_back(
            DeferredPurchase{view, payment.productIdentifier, payment.applicationUsername, {}});
        return;
      case Kind::storefrontChange:
        impl.setStorefrontLocked(script->newStorefront, true);
        // After the change notice: ask the delegate, then settle, all on the main queue.
        MainQueue::shared().async([view, newStorefront = script->newStorefront] {
          auto& impl = StoreAccess::impl();
          std::shared_ptr<SKPaymentQueueDelegate> delegate;
          {
            std::lock_guard<std::mutex> lock(impl.mutex);
            delegate = impl.delegate.lock();
          }
          bool goOn = !delegate || delegate->paymentQueueShouldContinue(
                                       SKPaymentQueue::defaultQueue(), *view,
                                       SKStorefront{newStorefront, newStorefront});
          if (!goOn) {
            settle(impl, view, skError(SKErrorCode::storeProductNotAvailable), std::nullopt, false,
                   true);
            return;
          }
          std::lock_guard<std::mutex> lock(impl.mutex);
          impl.chargeLaterLocked([view] {
            settle(StoreAccess::impl(), view, std::nullopt, std::nullopt, false, false);
          });
        });
        return;
      case Kind::purchased:
      case Kind::unverified:
      case Kind::noReceipt: {
        // Charged on the store's own thread, never the caller's (the charge writes and syncs
        // files and signs a record); the app hears of it on the main queue.
        std::optional<VerificationErrorKind> verificationError;
        if (script->kind == Kind::unverified) verificationError = script->verificationError;
        const bool removeReceipt = script->kind == Kind::noReceipt;
        impl.chargeLaterLocked([view, verificationError, removeReceipt] {
          settle(StoreAccess::impl(), view, std::nullopt, verificationError, removeReceipt, false);
        });
        return;
      }
    }
  }
}

void SKPaymentQueue::finishTransaction(const std::shared_ptr<SKPaymentTransaction>& transaction) {
  if (!transaction) return;
  auto state = transaction->transactionState();
  if (state == SKPaymentTransactionState::purchasing ||
      state == SKPaymentTransactionState::deferred) {
    return;
  }
  auto& impl = StoreAccess::impl();
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.queue.eraseAll(transaction.get());
  auto id = impl.viewIds.find(transaction.get());
  if (id != impl.viewIds.end()) {
    impl.finishLocked(id->second);
    impl.unlinkViewLocked(transaction.get());
  }
}

std::vector<std::shared_ptr<SKPaymentTransaction>> SKPaymentQueue::transactions() const {
  auto& impl = StoreAccess::impl();
  std::lock_guard<std::mutex> lock(impl.mutex);
  return impl.queue.copy();
}

std::vector<std::shared_ptr<SKPaymentTransaction>> SKPaymentQueue::transactionsWithIdentifier(
    const std::string& identifier) const {
  // A view's identifier is the decimal text of the kept transaction it shows, set when the
  // observers hear of its charge; the queue holds at most one view per transaction.
  std::uint64_t id = 0;
  const char* const end = identifier.data() + identifier.size();
  const auto parsed = std::from_chars(identifier.data(), end, id);
  if (parsed.ec != std::errc() || parsed.ptr != end || std::to_string(id) != identifier) return {};
  auto& impl = StoreAccess::impl();
  std::lock_guard<std::mutex> lock(impl.mutex);
  const auto linked = impl.viewById.find(id);
  if (linked == impl.viewById.end()) return {};
  const auto* view = impl.queue.find(linked->second.get());
  if (view == nullptr || (*view)->transactionIdentifier() != identifier) return {};
  return {*view};
}

std::optional<SKStorefront> SKPaymentQueue::storefront() const {
  auto code = Store::shared().storefront();
  if (!code) return std::nullopt;
  return SKStorefront{*code, *code};
}

}  // namespace VeskPlatform::StoreKit
