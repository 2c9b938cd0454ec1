#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/storekit/StoreError.h"

// The store's asynchronous interface. The calls block the calling thread until the store has an
// answer, so callers run them on tasks of the shared pool (TaskPool), never on the main thread.
// Failures are thrown as StoreKitException. The two streams (transaction updates and storefront
// updates) run their handlers on threads of their own.
namespace VeskPlatform::StoreKit {

struct VESKPLATFORM_EXPORT StoreKitException : std::exception {
  explicit StoreKitException(Error e) : error(std::move(e)) {}
  const char* what() const noexcept override { return error.localizedDescription.c_str(); }
  Error error;
};

struct VESKPLATFORM_EXPORT Storefront {
  std::string countryCode;
  std::string id;

  static std::optional<Storefront> current();
};

class VESKPLATFORM_EXPORT Transaction {
 public:
  std::uint64_t id = 0;
  std::string productID;
  std::optional<std::string> appAccountToken;  // UUID, lower case
  std::int64_t purchaseDateMs = 0;

  // Removes the transaction from the unfinished ones and returns; the kept transactions follow on
  // the store's own thread (a line of the journal, one append for the finishes that come
  // meanwhile), and so does the receipt. What a finish changed is on disk before the store opens
  // its files again (configure), once it shuts down, and when the process ends normally; a
  // process killed before that gets the transaction again at its next start.
  void finish() const;

  // The transactions the app has not finished, verified or not, oldest first.
  static std::vector<struct VerificationResult> unfinished();
  // Those of them with this id, found without a walk over the others.
  static std::vector<struct VerificationResult> unfinished(std::uint64_t id);
};

struct VESKPLATFORM_EXPORT VerificationResult {
  Transaction transaction;
  std::optional<Error> verificationError;  // domain kVerificationErrorDomain; none: verified
  bool verified() const { return !verificationError; }
};

struct VESKPLATFORM_EXPORT PurchaseOptions {
  std::optional<std::string> appAccountToken;  // must be a UUID text when given
  // Called on the purchase's thread when the storefront changes during the purchase; false stops
  // the purchase (it then throws notAvailableInStorefront). Not set: the purchase goes on.
  std::function<bool(const Storefront&)> onStorefrontChange;
};

struct VESKPLATFORM_EXPORT PurchaseResult {
  enum class Kind { success, userCancelled, pending };
  Kind kind = Kind::pending;
  std::optional<VerificationResult> verification;  // with success
};

class VESKPLATFORM_EXPORT Product {
 public:
  std::string id;
  std::string displayName;
  std::string description;
  std::string price;         // decimal text
  std::string currencyCode;  // of the price format style

  // The products of the current storefront with these identifiers (unknown ones are left out).
  static std::vector<Product> products(const std::vector<std::string>& identifiers);
  // Buys one unit; returns when the store has an outcome (a deferred purchase: pending).
  PurchaseResult purchase(const PurchaseOptions& options) const;
};

// A running stream; the handler is called on the stream's own thread, one element at a time, in
// order. cancel() (or destruction) ends the stream and joins its thread; Store::shutdown ends all.
class VESKPLATFORM_EXPORT Subscription {
 public:
  virtual ~Subscription() = default;
  virtual void cancel() = 0;
};

// Transaction updates: transactions charged outside a running purchase call (approved deferred
// purchases, external ones) and, once per process, the unfinished ones kept from an earlier run.
VESKPLATFORM_EXPORT std::shared_ptr<Subscription> observeTransactionUpdates(
    std::function<void(const VerificationResult&)> handler);
// Storefront changes.
VESKPLATFORM_EXPORT std::shared_ptr<Subscription> observeStorefrontUpdates(
    std::function<void(const Storefront&)> handler);

}  // namespace VeskPlatform::StoreKit
