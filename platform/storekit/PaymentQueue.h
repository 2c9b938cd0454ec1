#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/storekit/StoreError.h"

// The store's transaction-observer interface. Every callback is delivered on the main queue, in
// the order the store produced it. Observers and delegates are held weakly: an object that is gone
// is skipped.
namespace VeskPlatform::StoreKit {

struct VESKPLATFORM_EXPORT SKStorefront {
  std::string countryCode;  // ISO 3166-1 alpha-3, e.g. "CHN"
  std::string identifier;
};

struct VESKPLATFORM_EXPORT SKProduct {
  std::string productIdentifier;
  std::string localizedTitle;
  std::string localizedDescription;
  std::string price;                             // decimal text
  std::optional<std::string> priceCurrencyCode;  // of the price locale
};

struct VESKPLATFORM_EXPORT SKProductsResponse {
  std::vector<SKProduct> products;
  std::vector<std::string> invalidProductIdentifiers;
};

class SKProductsRequest;

class VESKPLATFORM_EXPORT SKProductsRequestDelegate {
 public:
  virtual ~SKProductsRequestDelegate() = default;
  virtual void productsRequestDidReceive(SKProductsRequest& request,
                                         const SKProductsResponse& response) = 0;
  virtual void requestDidFailWithError(SKProductsRequest& request, const Error& error) = 0;
};

// One lookup. The request keeps itself alive until it has answered.
class VESKPLATFORM_EXPORT SKProductsRequest
    : public std::enable_shared_from_this<SKProductsRequest> {
 public:
  static std::shared_ptr<SKProductsRequest> make(std::set<std::string> productIdentifiers);
  void setDelegate(std::weak_ptr<SKProductsRequestDelegate> delegate);
  void start();  // answers later on the main queue

  const std::set<std::string>& productIdentifiers() const { return identifiers_; }

 private:
  explicit SKProductsRequest(std::set<std::string> ids) : identifiers_(std::move(ids)) {}
  std::set<std::string> identifiers_;
  std::weak_ptr<SKProductsRequestDelegate> delegate_;
};

struct VESKPLATFORM_EXPORT SKPayment {
  std::string productIdentifier;
  std::string applicationUsername;
  long quantity = 1;
};

enum class SKPaymentTransactionState {
  purchasing = 0,
  purchased = 1,
  failed = 2,
  restored = 3,
  deferred = 4
};

// A view of one store transaction. The queue hands out one object per transaction and updates
// its state in place before each delivery.
class VESKPLATFORM_EXPORT SKPaymentTransaction {
 public:
  SKPaymentTransactionState transactionState() const;
  std::optional<std::string> transactionIdentifier() const;  // decimal; none until charged
  std::optional<Error> error() const;                        // set when failed
  const SKPayment& payment() const { return payment_; }

  // Store side.
  SKPaymentTransaction(SKPayment payment) : payment_(std::move(payment)) {}
  struct Access;

 private:
  SKPayment payment_;
  SKPaymentTransactionState state_ = SKPaymentTransactionState::purchasing;
  std::optional<std::string> identifier_;
  std::optional<Error> error_;
  friend struct Access;
};

class SKPaymentQueue;

class VESKPLATFORM_EXPORT SKPaymentTransactionObserver {
 public:
  virtual ~SKPaymentTransactionObserver() = default;
  virtual void paymentQueueUpdatedTransactions(
      SKPaymentQueue& queue,
      const std::vector<std::shared_ptr<SKPaymentTransaction>>& transactions) = 0;
  virtual void paymentQueueDidChangeStorefront(SKPaymentQueue& /*queue*/) {}
};

class VESKPLATFORM_EXPORT SKPaymentQueueDelegate {
 public:
  virtual ~SKPaymentQueueDelegate() = default;
  // Asked on the main queue when the storefront changes while `transaction` is in progress.
  // False: the transaction fails with SKErrorCode::storeProductNotAvailable.
  virtual bool paymentQueueShouldContinue(SKPaymentQueue& queue,
                                          const SKPaymentTransaction& transaction,
                                          const SKStorefront& newStorefront) = 0;
};

class VESKPLATFORM_EXPORT SKPaymentQueue {
 public:
  static SKPaymentQueue& defaultQueue();
  static bool canMakePayments();

  // Adding an observer delivers, on the main queue, the transactions still unfinished (for
  // instance those of an earlier run of the app), oldest first, in slices of at most 16 per
  // main-queue task.
  void addTransactionObserver(std::weak_ptr<SKPaymentTransactionObserver> observer);
  void removeTransactionObserver(const std::shared_ptr<SKPaymentTransactionObserver>& observer);
  void setDelegate(std::weak_ptr<SKPaymentQueueDelegate> delegate);
  void add(const SKPayment& payment);
  // Removes a purchased, failed or restored transaction from the queue and from the unfinished
  // ones; the kept transactions follow (see Transaction::finish). A transaction still purchasing
  // or deferred is left alone.
  void finishTransaction(const std::shared_ptr<SKPaymentTransaction>& transaction);
  std::vector<std::shared_ptr<SKPaymentTransaction>> transactions() const;
  // The transactions of the queue whose identifier is `identifier` (at most one), found without
  // a walk over the queue: a finish by identifier costs the same however long the queue is.
  std::vector<std::shared_ptr<SKPaymentTransaction>> transactionsWithIdentifier(
      const std::string& identifier) const;
  std::optional<SKStorefront> storefront() const;

 private:
  SKPaymentQueue() = default;
};

}  // namespace VeskPlatform::StoreKit
