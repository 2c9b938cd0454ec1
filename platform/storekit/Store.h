#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/storekit/StoreError.h"

namespace VeskPlatform::StoreKit {

// One product of the store's catalogue. The catalogue is the JSON file "StoreCatalogue.json" in
// the main bundle: {"products": [{"id": "...", "name": "...", "description": "...",
// "price": "6.00", "currency": "CNY", "storefronts": ["CHN"]}]}; "storefronts" absent or empty
// means every storefront. A product not sold in the current storefront is not found by lookups.
struct VESKPLATFORM_EXPORT CatalogueProduct {
  std::string id;
  std::string name;
  std::string description;
  std::string price;                     // decimal text in the currency's main unit, e.g. "6.00"
  std::string currency;                  // ISO 4217 code, e.g. "CNY"
  std::vector<std::string> storefronts;  // ISO 3166-1 alpha-3 country codes
};

// A transaction as the store keeps it; both purchase interfaces present views of these records.
struct VESKPLATFORM_EXPORT StoreTransaction {
  std::uint64_t id = 0;  // unique across restarts; decimal text in the observer interface
  std::string productId;
  std::string applicationUsername;             // the tag of the observer interface's payment
  std::optional<std::string> appAccountToken;  // the asynchronous interface's UUID (lower case)
  std::string storefront;                      // country code when the purchase was made
  std::int64_t purchaseDateMs = 0;
  bool external = false;  // not started by this app (bought elsewhere, approved later, a promotion)
  // A transaction the device cannot verify; the store still charged it.
  std::optional<VerificationErrorKind> verificationError;
};

// The simulated store of this process: catalogue, storefront, the outcomes set for coming
// purchases, the transactions it charged and the ones the app has not finished yet. Unfinished
// transactions are kept under Library/StoreKit/ of the app root (0600 files in a 0700 folder): the
// kept file transactions.json (written atomically) and the journal transactions.journal beside it,
// to which each charge and finish appends one line, now and then compacted into the kept file on
// the store's thread; a restarted process gets them again. A payment whose transaction cannot be
// kept fails with a store error and charges nothing. Every charged transaction the store
// vouches for (not the unverified ones) is also written, signed with the store's key, as
// <recordsDirectory>/<id>.json = {"payload": "<JSON text>", "signature": "<Base64 RSA-SHA256>"}
// where the payload holds "transactionId" (decimal text), "productId", "bundleId",
// "appAccountToken" ("" when none), "storefront", "purchaseDateMs", "price" and "currency": the
// publisher's server verifies purchases against these records, as it would ask the real store.
// The app's receipt file (the bundle's _MASReceipt/sandboxReceipt) lists the signed records of the
// app's unfinished purchases, oldest first: every product of the catalogue is a consumable, so a
// finished transaction leaves it, at the latest once the finished ones are half of what it lists
// (a finish costs what one record costs, not a rewrite of the others). The app hears of a purchase
// once the receipt lists it, or once writing the receipt failed (logged): the purchase is charged
// and its signed record kept, so it is never held back for want of the receipt.
//
// Thread-safe. Observer-interface callbacks are delivered on the main queue; the asynchronous
// interface's streams run their handlers on threads of their own.
class VESKPLATFORM_EXPORT Store {
 public:
  struct Settings {
    std::string catalogueFile;       // empty: "StoreCatalogue.json" of the main bundle
    std::string storefront = "CHN";  // empty: no storefront
    bool canMakePayments = true;
    std::string signingKeyPath;    // PEM RSA private key; empty: records are not written
    std::string recordsDirectory;  // where signed records go; empty: not written
  };

  static Store& shared();

  // Starts the store for the current app root and main bundle: sweeps the temporary copies that
  // killed writers left (kept file, receipt, signed records), reads the catalogue and the kept
  // unfinished transactions (kept file and journal), and brings the receipt to them. Replaces
  // earlier settings; scripts are dropped.
  void configure(Settings settings);
  // Ends the stream threads and drops every observer and subscription (joins; sanitizer-clean).
  // The kept file stays: configure() again acts as a restarted process.
  void shutdown();
  // Waits until no task, delivery or stream handler is running or queued (main-queue deliveries
  // excluded). True when idle within `timeout`.
  bool waitUntilIdle(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Inspection.
  std::vector<CatalogueProduct> catalogue() const;
  std::optional<std::string> storefront() const;
  bool canMakePayments() const;
  std::vector<StoreTransaction> unfinishedTransactions() const;
  std::vector<StoreTransaction> chargedTransactions() const;  // charged by this process
  // Where the app's receipt file is written (under the current main bundle) and where the
  // unfinished transactions are kept (under the current app root).
  static std::string receiptPath();
  static std::string keptTransactionsPath();

 private:
  struct Impl;
  Store();
  std::unique_ptr<Impl> impl_;
  friend struct StoreAccess;  // the interfaces' implementation files
};

}  // namespace VeskPlatform::StoreKit
