#include "ThirdParty/Apple/IAP/IAPManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/Bundle.h"

namespace VeskAPI {

namespace SK = VeskPlatform::StoreKit;

namespace {

// The storefront's country code as the queue sees it; "" without a storefront.
std::string queueCountryCode() {
  const auto storefront = SK::SKPaymentQueue::defaultQueue().storefront();
  return storefront ? storefront->countryCode : std::string();
}

// An error as a line of text: domain, code and description.
std::string describe(const StoreError& error) {
  return "Error Domain=" + error.domain + " Code=" + std::to_string(error.code) + " \"" +
         error.localizedDescription + "\"";
}

// Whether the app has a store receipt that can be read (its content is the server's business).
// Looked at without opening it: the store's thread replaces the receipt as purchases are made and
// finished, and closing a descriptor of a receipt replaced meanwhile frees the old file on the
// closing thread, the game's main thread here, which on some file systems waits for the disk.
bool hasReadableReceipt() {
  const auto path = VeskPlatform::Bundle::main()->appStoreReceiptPath();
  if (!path) return false;
  struct stat facts {};
  return ::stat(path->c_str(), &facts) == 0 && S_ISREG(facts.st_mode) &&
         ::access(path->c_str(), R_OK) == 0;
}

}  // namespace

std::shared_ptr<IAPManager> IAPManager::make(StoreKitDelegate* delegate) {
  std::shared_ptr<IAPManager> manager(new IAPManager(delegate));
  auto& queue = SK::SKPaymentQueue::defaultQueue();
  queue.addTransactionObserver(manager);
  queue.setDelegate(manager);
  return manager;
}

IAPManager::IAPManager(StoreKitDelegate* delegate)
    : logger_(VeskLogger::payment()), delegate_(delegate) {}

void IAPManager::queryProductCurrency(const std::string& productId) {
  isQueryCurrency_ = true;
  iapRequestProduct(productId, std::nullopt);
}

void IAPManager::requestProduct(const std::string& productId, const std::string& accountToken) {
  isQueryCurrency_ = false;
  // A new purchase: whatever the queue still delivers for an earlier one is an update now.
  if (auto earlier = claimed_.lock()) markKnown(earlier);
  claimed_.reset();
  pending_.reset();
  iapRequestProduct(productId, accountToken);
}

void IAPManager::iapRequestProduct(const std::string& productID,
                                   const std::optional<std::string>& uuid) {
  if (!SK::SKPaymentQueue::canMakePayments()) {
    StoreReportContext context;
    context.productId = productID;
    context.accountToken = uuid.value_or(std::string());
    report(IAPFailureStatus::paymentsNotAllowed, std::nullopt, context);
    return;
  }
  productID_ = productID;
  uuid_ = uuid.value_or(std::string());
  auto request = SK::SKProductsRequest::make({productID});
  request->setDelegate(weak_from_this());
  info(logger_, "start request product");
  request->start();
}

void IAPManager::productsRequestDidReceive(SK::SKProductsRequest& /*request*/,
                                           const SK::SKProductsResponse& response) {
  info(logger_, "productsRequest didReceive");
  const SK::SKProduct* product = nullptr;
  for (const auto& answered : response.products) {
    if (productID_ && answered.productIdentifier == *productID_) {
      product = &answered;
      break;
    }
  }
  if (product == nullptr) {
    report(IAPFailureStatus::productNotFound, std::nullopt, requestContext());
    return;
  }
  if (isQueryCurrency_) {
    const std::string currencyCode = product->priceCurrencyCode.value_or(std::string());
    const std::string countryCode = queueCountryCode();
    if (delegate_ != nullptr) delegate_->queryProductCurrencyResult(currencyCode, countryCode);
    return;
  }
  SK::SKPayment payment;
  payment.productIdentifier = product->productIdentifier;
  payment.applicationUsername = uuid_.value_or(std::string());
  info(logger_, "start add payment");
  auto& queue = SK::SKPaymentQueue::defaultQueue();
  // What is in the queue before the add cannot be the transaction of this payment.
  for (const auto& transaction : queue.transactions()) markKnown(transaction);
  pending_ = PendingPayment{payment.productIdentifier, payment.applicationUsername};
  queue.add(payment);
}

void IAPManager::requestDidFailWithError(SK::SKProductsRequest& /*request*/,
                                         const StoreError& error) {
  VeskAPI::error(logger_, "SKProductsRequest failed", {{"error", describe(error)}});
  report(IAPFailureStatus::productRequestFailed, error, requestContext());
}

void IAPManager::paymentQueueUpdatedTransactions(SK::SKPaymentQueue& /*queue*/,
                                                 const std::vector<Transaction>& transactions) {
  info(logger_, "有" + std::to_string(transactions.size()) + "个transaction");
  for (const auto& transaction : transactions) {
    if (transaction) handle(transaction);
  }
}

void IAPManager::handle(const Transaction& transaction) {
  StoreReportContext context = contextOf(transaction);
  auto& queue = SK::SKPaymentQueue::defaultQueue();
  switch (transaction->transactionState()) {
    case SK::SKPaymentTransactionState::purchasing:
      info(logger_, "购买中");
      return;
    case SK::SKPaymentTransactionState::purchased:
      info(logger_, "购买完成");
      if (hasReadableReceipt() && transaction->transactionIdentifier()) {
        verifyOrder(transaction, std::move(context));
      } else {
        // Charged but not verifiable now: left unfinished, so that the charge is not lost and
        // the transaction is verified when the queue delivers it again.
        report(IAPFailureStatus::noReceiptOrTransaction, std::nullopt, context);
      }
      return;
    case SK::SKPaymentTransactionState::failed:
      warning(logger_, "购买失败");
      failed(transaction, std::move(context));
      return;
    case SK::SKPaymentTransactionState::restored:
      info(logger_, "恢复购买");
      queue.finishTransaction(transaction);
      report(IAPFailureStatus::paymentFailed, std::nullopt, context);
      return;
    case SK::SKPaymentTransactionState::deferred:
      info(logger_, "等待支付");
      return;
  }
  // A state this driver does not know.
  queue.finishTransaction(transaction);
  report(IAPFailureStatus::paymentFailed, std::nullopt, context);
}

void IAPManager::failed(const Transaction& transaction, StoreReportContext context) {
  const std::optional<StoreError> transactionError = transaction->error();
  VeskAPI::error(logger_, "SKPaymentTransaction failed",
                 {{"error", transactionError ? describe(*transactionError) : std::string("nil")}});
  IAPFailureStatus status = IAPFailureStatus::paymentFailed;
  if (transactionError && transactionError->domain == SK::kSKErrorDomain) {
    VeskAPI::error(logger_, "error type is SKError", {{"error-code", transactionError->code}});
    switch (static_cast<SK::SKErrorCode>(transactionError->code)) {
      case SK::SKErrorCode::paymentCancelled:
        info(logger_, "取消支付");
        status = IAPFailureStatus::cancelled;
        break;
      case SK::SKErrorCode::storeProductNotAvailable:
        VeskAPI::error(logger_, "外币支付");
        status = IAPFailureStatus::notSoldInStorefront;
        break;
      case SK::SKErrorCode::unknown:
        VeskAPI::error(logger_, "支付失败unknown");
        break;
      default:
        break;
    }
  }
  report(status, transactionError, context);
  info(logger_, "SKPaymentQueue finishTransaction");
  SK::SKPaymentQueue::defaultQueue().finishTransaction(transaction);
}

void IAPManager::verifyOrder(const Transaction& transaction, StoreReportContext context) {
  const std::string countryCode = queueCountryCode();
  info(logger_, "支付完成地区", {{"country-code", countryCode}});
  if (delegate_ != nullptr) {
    delegate_->paySuccessResult(transaction->transactionIdentifier().value_or(std::string()),
                                countryCode, context);
  }
}

void IAPManager::finishTransaction(const std::string& transactionId) {
  // Looked up by its identifier, not by a walk over the queue: a long backlog of unfinished
  // transactions makes no finish dearer.
  auto& queue = SK::SKPaymentQueue::defaultQueue();
  for (const auto& transaction : queue.transactionsWithIdentifier(transactionId)) {
    if (transaction->transactionState() == SK::SKPaymentTransactionState::purchased) {
      queue.finishTransaction(transaction);
    }
  }
}

void IAPManager::paymentQueueDidChangeStorefront(SK::SKPaymentQueue& queue) {
  const auto storefront = queue.storefront();
  const std::string countryCode = storefront ? storefront->countryCode : std::string();
  warning(logger_, "切换地区", {{"country-code", countryCode}});
  if (delegate_ != nullptr) delegate_->didchangeRegion(countryCode);
}

bool IAPManager::paymentQueueShouldContinue(SK::SKPaymentQueue& /*queue*/,
                                            const SK::SKPaymentTransaction& /*transaction*/,
                                            const SK::SKStorefront& newStorefront) {
  const std::optional<bool> answer =
      delegate_ != nullptr
          ? std::optional<bool>(delegate_->shouldContinuePayment(newStorefront.countryCode))
          : std::nullopt;
  const bool goOn = answer.value_or(true);
  warning(logger_, "AppID改变，拦截支付",
          {{"disable-china-region-payment", answer ? nlohmann::json(*answer) : "nil"},
           {"should-continue-payment", goOn},
           {"country-code", newStorefront.countryCode}});
  return goOn;
}

StoreReportContext IAPManager::requestContext() const {
  StoreReportContext context;
  context.productId = productID_.value_or(std::string());
  context.accountToken = uuid_.value_or(std::string());
  return context;
}

StoreReportContext IAPManager::contextOf(const Transaction& transaction) {
  StoreReportContext context;
  context.transactionId = transaction->transactionIdentifier().value_or(std::string());
  context.productId = transaction->payment().productIdentifier;
  context.accountToken = transaction->payment().applicationUsername;
  context.origin = StoreReportContext::Origin::update;
  // The payment this driver added reaches the queue as a new transaction still being bought
  // (purchasing, or deferred for approval); one the store delivers already charged or failed at
  // first sight was bought elsewhere, approved later or redelivered.
  const auto state = transaction->transactionState();
  const bool stillBuying = state == SK::SKPaymentTransactionState::purchasing ||
                           state == SK::SKPaymentTransactionState::deferred;
  if (claimed_.lock() == transaction) {
    context.origin = StoreReportContext::Origin::purchase;
  } else if (pending_ && stillBuying && known_.count(transaction) == 0 &&
             pending_->productId == context.productId &&
             pending_->applicationUsername == context.accountToken) {
    claimed_ = transaction;
    pending_.reset();
    context.origin = StoreReportContext::Origin::purchase;
  } else {
    markKnown(transaction);
  }
  return context;
}

void IAPManager::markKnown(const Transaction& transaction) {
  // Forget transactions that are gone, so that the set stays about as small as the queue: once
  // it has doubled since the last sweep, so that marking n transactions costs O(n log n) in all.
  if (known_.size() >= sweepAt_) {
    for (auto it = known_.begin(); it != known_.end();) {
      it = it->expired() ? known_.erase(it) : std::next(it);
    }
    sweepAt_ = std::max(kFirstSweep, 2 * known_.size());
  }
  known_.insert(transaction);
}

void IAPManager::report(IAPFailureStatus status, const std::optional<StoreError>& error,
                        const StoreReportContext& context) const {
  if (delegate_ != nullptr) delegate_->payFailedStatus(status, error, context);
}

}  // namespace VeskAPI
