#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/storekit/PaymentQueue.h"
#include "platform/storekit/Store.h"
#include "platform/storekit/StoreScripting.h"
#include "support/TestApp.h"

namespace VeskTesting {

// A test app whose bundle sells three products and whose store signs its records with the
// development store key. The store is configured before each test and shut down after it.
//   "gems.small"  6.00 CNY  every storefront
//   "gems.large" 30.00 CNY  CHN only
//   "coins.us"    0.99 USD  USA only
class StoreKitTest : public AppTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  VeskPlatform::StoreKit::Store::Settings settings() const;
  // Shuts the store down and configures it again on the same app root: a restarted process.
  void restart();
  std::string recordsDirectory() const;
  // Runs the main queue and the store's threads until nothing is ready on either.
  void drainMainQueue();
  // Buys one "gems.small" through the asynchronous interface; its transaction's id.
  static std::uint64_t buy();
  // Finishes the transaction of that id, as a game does once it granted it.
  static void finish(std::uint64_t id);
};

// A transaction observer that writes down what it was told, on which thread.
class RecordingObserver : public VeskPlatform::StoreKit::SKPaymentTransactionObserver {
 public:
  struct Seen {
    std::string productId;
    VeskPlatform::StoreKit::SKPaymentTransactionState state;
    std::optional<std::string> identifier;
    std::optional<long> errorCode;
    std::string errorDomain;
    std::shared_ptr<VeskPlatform::StoreKit::SKPaymentTransaction> transaction;
  };
  void paymentQueueUpdatedTransactions(
      VeskPlatform::StoreKit::SKPaymentQueue& queue,
      const std::vector<std::shared_ptr<VeskPlatform::StoreKit::SKPaymentTransaction>>&
          transactions) override;
  void paymentQueueDidChangeStorefront(VeskPlatform::StoreKit::SKPaymentQueue& queue) override;

  std::vector<Seen> seen;
  std::vector<std::string> storefrontChanges;
  bool offMainThread = false;
  // When set, purchased and failed transactions are finished as they arrive.
  bool finishes = false;
};

// A purchase script in one expression.
VeskPlatform::StoreKit::PurchaseScript script(
    VeskPlatform::StoreKit::PurchaseScript::Kind kind, long errorCode = 0,
    std::string newStorefront = "",
    VeskPlatform::StoreKit::VerificationErrorKind verificationError =
        VeskPlatform::StoreKit::VerificationErrorKind::invalidSignature);

// How long a store test waits for the store's threads before it fails.
inline constexpr std::chrono::seconds kStoreThreadsBound{60};

// Waits for `condition`, which the store's threads make true, with a bound, so that a fault fails
// the test instead of hanging it.
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kStoreThreadsBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Waits until the store's threads are idle, with the bound of `eventually`: their backlog of
// appends and writes, each synced to the disk, takes seconds on a busy disk or under a sanitizer,
// longer than Store::waitUntilIdle's own default allows. False when they never settle.
inline bool storeSettles() {
  return VeskPlatform::StoreKit::Store::shared().waitUntilIdle(kStoreThreadsBound);
}

// Checks a signed store record {"payload", "signature"} with the public half of the development
// store key; the payload's JSON when the signature holds.
std::optional<std::string> verifiedStorePayload(const std::string& recordText);

}  // namespace VeskTesting
