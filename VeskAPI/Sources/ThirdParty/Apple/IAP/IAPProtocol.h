#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/storekit/StoreError.h"

namespace VeskAPI {

// Why a store lookup or purchase did not end in a transaction ready for verification.
enum class IAPFailureStatus : std::uint8_t {
  productRequestFailed = 0,      // the lookup failed (its error)
  productNotFound = 1,           // no such product in the storefront
  noReceiptOrTransaction = 2,    // charged, but no receipt or transaction identifier
  cancelled = 3,                 // the player cancelled
  paymentFailed = 4,             // any other failure
  paymentsNotAllowed = 5,        // purchases are switched off on the device
  notSoldInStorefront = 7,       // the product is not sold in the current storefront
  transactionUnverified = 8,     // the purchase returned a transaction that failed verification
};

using StoreError = VeskPlatform::StoreKit::Error;

// Which transaction a report is about, so that a pay service credits a report to its running order
// only when it belongs to it. Empty texts when the driver does not know.
struct StoreReportContext {
  enum class Origin {
    purchase,  // the outcome of this process's requestProduct / queryProductCurrency call
    update,    // delivered by the store on its own: an earlier run's unfinished transaction, a
               // deferred purchase approved later, a purchase made outside the app
  };
  Origin origin = Origin::purchase;
  std::string transactionId;
  std::string productId;
  // The tag the purchase was made with: the observer interface's application user name or the
  // asynchronous interface's account token (lower-case UUID text).
  std::string accountToken;
};

// What a store driver reports to its pay service. Drivers call it on whatever thread the store
// delivers on (the main queue for the transaction observer, pool threads for the asynchronous
// interface); implementations must not block.
class StoreKitDelegate {
 public:
  virtual ~StoreKitDelegate() = default;
  // The product exists: its currency code and the storefront's country code (either may be "").
  virtual void queryProductCurrencyResult(const std::string& currencyCode,
                                          const std::string& countryCode) = 0;
  // A purchase was charged and waits, unfinished, for the server's verification.
  virtual void paySuccessResult(const std::string& transactionId, const std::string& countryCode,
                                const StoreReportContext& context) = 0;
  virtual void payFailedStatus(IAPFailureStatus status, const std::optional<StoreError>& error,
                               const StoreReportContext& context) = 0;
  // The storefront changed ("" when there is none).
  virtual void didchangeRegion(const std::string& countryCode) = 0;
  // The storefront changed while a transaction was in progress: true lets it go on.
  virtual bool shouldContinuePayment(const std::string& countryCode) = 0;
};

// A store driver: looks products up, buys them and finishes their transactions. Every outcome
// arrives later through the delegate (payments not allowed: from inside the call).
class IAPProtocol {
 public:
  virtual ~IAPProtocol() = default;
  virtual void queryProductCurrency(const std::string& productId) = 0;
  virtual void requestProduct(const std::string& productId, const std::string& accountToken) = 0;
  virtual void finishTransaction(const std::string& transactionId) = 0;
};

}  // namespace VeskAPI
