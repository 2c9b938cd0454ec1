#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ThirdParty/Apple/IAP/IAPProtocol.h"
#include "platform/logging/Logger.h"
#include "platform/storekit/PaymentQueue.h"

namespace VeskAPI {

// The store driver over the transaction-observer interface. It looks one product up, adds one
// payment for it tagged with the account token as the payment's application user name, reports
// every transaction the queue delivers, and finishes a charged transaction only when the pay
// service says so (after the server verified it). Failed, restored and unknown-state transactions
// it finishes itself; a charged transaction without a readable receipt or identifier is reported
// and left in the queue, to be verified when the queue delivers it again.
//
// Thread: the queue delivers every callback on the main queue and the pay services call the
// driver on the main thread, so the request state below is only touched there and needs no lock.
// Every report is made inside the call or callback that causes it.
//
// Owned by a shared_ptr (make): the queue and the products request hold it weakly. The delegate is
// not owned and may be null (every report dropped; the driver's own finishing still happens).
class IAPManager : public VeskPlatform::StoreKit::SKProductsRequestDelegate,
                   public VeskPlatform::StoreKit::SKPaymentTransactionObserver,
                   public VeskPlatform::StoreKit::SKPaymentQueueDelegate,
                   public IAPProtocol,
                   public std::enable_shared_from_this<IAPManager> {
 public:
  using Transaction = std::shared_ptr<VeskPlatform::StoreKit::SKPaymentTransaction>;

  // Registers the new driver as transaction observer of the default queue, then as its delegate.
  // The registration is never undone.
  static std::shared_ptr<IAPManager> make(StoreKitDelegate* delegate);
  ~IAPManager() override = default;
  IAPManager(const IAPManager&) = delete;
  IAPManager& operator=(const IAPManager&) = delete;

  // IAPProtocol. Payments not allowed: reported (status 5) before these return.
  void queryProductCurrency(const std::string& productId) override;
  void requestProduct(const std::string& productId, const std::string& accountToken) override;
  // Finishes every purchased transaction of the queue with this identifier.
  void finishTransaction(const std::string& transactionId) override;

  // Products request delegate.
  void productsRequestDidReceive(
      VeskPlatform::StoreKit::SKProductsRequest& request,
      const VeskPlatform::StoreKit::SKProductsResponse& response) override;
  void requestDidFailWithError(VeskPlatform::StoreKit::SKProductsRequest& request,
                               const StoreError& error) override;
  // Transaction observer.
  void paymentQueueUpdatedTransactions(VeskPlatform::StoreKit::SKPaymentQueue& queue,
                                       const std::vector<Transaction>& transactions) override;
  void paymentQueueDidChangeStorefront(VeskPlatform::StoreKit::SKPaymentQueue& queue) override;
  // Queue delegate: whether a transaction goes on in a new storefront (the delegate's answer).
  bool paymentQueueShouldContinue(
      VeskPlatform::StoreKit::SKPaymentQueue& queue,
      const VeskPlatform::StoreKit::SKPaymentTransaction& transaction,
      const VeskPlatform::StoreKit::SKStorefront& newStorefront) override;

 protected:
  explicit IAPManager(StoreKitDelegate* delegate);

  // Checks that payments are allowed, keeps the request and starts the products request.
  virtual void iapRequestProduct(const std::string& productID,
                                 const std::optional<std::string>& uuid);
  // A failed transaction: reports why, then finishes it.
  virtual void failed(const Transaction& transaction, StoreReportContext context);
  // A charged transaction with receipt and identifier: reports it for verification, unfinished.
  virtual void verifyOrder(const Transaction& transaction, StoreReportContext context);

 private:
  // The payment this driver added for the running requestProduct, until the queue delivers its
  // transaction.
  struct PendingPayment {
    std::string productId;
    std::string applicationUsername;
  };
  using KnownSet =
      std::set<std::weak_ptr<VeskPlatform::StoreKit::SKPaymentTransaction>, std::owner_less<>>;

  StoreReportContext requestContext() const;
  // Whether the transaction is the outcome of the running requestProduct (origin purchase) or
  // something the queue delivered on its own (origin update); claims it on first sight.
  StoreReportContext contextOf(const Transaction& transaction);
  void markKnown(const Transaction& transaction);
  void handle(const Transaction& transaction);
  void report(IAPFailureStatus status, const std::optional<StoreError>& error,
              const StoreReportContext& context) const;

  std::optional<std::string> productID_;
  std::optional<std::string> uuid_;
  const VeskPlatform::Logger& logger_;
  bool isQueryCurrency_ = false;
  StoreKitDelegate* const delegate_;

  // Which transaction belongs to the running requestProduct: the first transaction object that
  // the queue delivers after this driver's add, still being bought, for the same product and user
  // name, that was not in the queue before the add and was never delivered before. Every other one
  // is an update.
  std::optional<PendingPayment> pending_;
  std::weak_ptr<VeskPlatform::StoreKit::SKPaymentTransaction> claimed_;
  KnownSet known_;
  // known_ is swept of transactions that are gone when it reaches this size.
  static constexpr std::size_t kFirstSweep = 64;
  std::size_t sweepAt_ = kFirstSweep;
};

}  // namespace VeskAPI
