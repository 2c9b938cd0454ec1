#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ThirdParty/Apple/IAP/IAPProtocol.h"
#include "platform/logging/Logger.h"
#include "platform/storekit/AsyncStore.h"

namespace VeskAPI {

// The store driver over the asynchronous interface. Each operation runs as a detached task of the
// shared pool; the purchase carries the account token as the store's app account token when it is
// a UUID; the store's own verification decides between success and failure. Two observers, started
// by make and kept for the life of the driver, report transaction updates (charges the store
// delivers on its own) and storefront changes.
//
// Threads: reports come from pool tasks and from the two stream threads, possibly at the same
// time; the storefront question is asked on the purchase's thread. The driver holds no request
// state; the only mutable state is the process-wide set of unverified updates already reported,
// under a mutex.
//
// Owned by a shared_ptr (make): each task keeps the driver alive until it ends. The delegate is
// not owned and may be null (every report dropped; the driver's own finishing still happens).
class StoreKit2 : public IAPProtocol, public std::enable_shared_from_this<StoreKit2> {
 public:
  // Makes the driver and starts its two observers; returns at once.
  static std::shared_ptr<StoreKit2> make(StoreKitDelegate* delegate);
  // Ends the observers (joining their threads).
  ~StoreKit2() override;
  StoreKit2(const StoreKit2&) = delete;
  StoreKit2& operator=(const StoreKit2&) = delete;

  void queryProductCurrency(const std::string& productId) override;
  void requestProduct(const std::string& productId, const std::string& accountToken) override;
  // Logs its start line on the caller's thread; a task finishes every unfinished transaction with
  // this decimal identifier, verified or not.
  void finishTransaction(const std::string& transactionId) override;

  // The lower-case form of a UUID in its 36-character 8-4-4-4-12 hexadecimal text form (either
  // case); nothing for any other text.
  static std::optional<std::string> canonicalUuid(const std::string& text);

 protected:
  explicit StoreKit2(StoreKitDelegate* delegate);

  // Steps run inside the task that needs them.
  virtual void purchase(const VeskPlatform::StoreKit::Product& product,
                        const std::string& accountToken);
  virtual void succeed(const VeskPlatform::StoreKit::Transaction& transaction);
  virtual void failed(const VeskPlatform::StoreKit::Transaction& transaction,
                      const StoreError& verificationError);
  virtual void finishTransactionTask(const std::string& transactionId);
  // Handlers of the two streams, on their threads.
  virtual void observeTransactionUpdate(const VeskPlatform::StoreKit::VerificationResult& update);
  virtual void observeStoreFrontUpdate(const VeskPlatform::StoreKit::Storefront& storefront);

 private:
  void startObservers();
  // The purchase's storefront question, on the purchase's thread.
  bool shouldContinue(const VeskPlatform::StoreKit::Storefront& storefront) const;
  void report(IAPFailureStatus status, const std::optional<StoreError>& error,
              const StoreReportContext& context) const;
  // True the first time in this process that an unverified update of this transaction is seen.
  static bool firstUnverifiedReport(std::uint64_t transactionId);

  StoreKitDelegate* const delegate_;
  const VeskPlatform::Logger& logger_;

  std::shared_ptr<VeskPlatform::StoreKit::Subscription> transactionUpdates_;
  std::shared_ptr<VeskPlatform::StoreKit::Subscription> storefrontUpdates_;
};

}  // namespace VeskAPI
