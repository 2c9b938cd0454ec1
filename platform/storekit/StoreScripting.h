#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"
#include "platform/storekit/Store.h"

namespace VeskPlatform::StoreKit {

// What the next purchase does. Purchases with no script left succeed (purchased).
struct VESKPLATFORM_EXPORT PurchaseScript {
  enum class Kind {
    purchased,   // charged, verified
    unverified,  // charged, fails the device's verification with `verificationError`
    cancelled,   // the player closes the payment sheet
    failed,      // the store fails it with `errorCode` (SKErrorCode; async: StoreKitErrorCode)
    deferred,    // waits for approval: approveDeferred() / declineDeferred()
    throws,      // the asynchronous purchase call throws (observer interface: failed, unknown)
    noReceipt,   // charged, but the app's receipt file is missing when it is delivered
    storefrontChange,  // the storefront becomes `newStorefront` during the purchase; the app is
                       // asked whether to go on; "no" fails it as not available in the storefront
  };
  Kind kind = Kind::purchased;
  VerificationErrorKind verificationError = VerificationErrorKind::invalidSignature;
  long errorCode = 0;
  std::string newStorefront;
};

// For tests: what the player and the store do next, scripted on a store.
//   StoreScripting().scriptNextPurchase({PurchaseScript::Kind::cancelled});
class VESKPLATFORM_EXPORT StoreScripting {
 public:
  explicit StoreScripting(Store& store = Store::shared());

  void scriptNextPurchase(PurchaseScript script);
  void approveDeferred();  // the oldest waiting purchase is charged
  void declineDeferred();  // the oldest waiting purchase fails (SKErrorCode::paymentCancelled)
  void setStorefront(const std::string& countryCode);  // notifies both interfaces when it changes
  void setCanMakePayments(bool allowed);
  // The next `count` product lookups of either interface fail with `error` (the observer
  // interface's request reports it to requestDidFailWithError; Product::products throws it).
  void failNextLookups(int count, Error error);
  // A charged transaction the app did not start (bought elsewhere, approved later, a promotion);
  // delivered to observers and to the update stream like any other. Returns it (id 0 when the
  // store could not keep it: then nothing was charged or delivered).
  StoreTransaction injectExternalTransaction(const std::string& productId, bool verified = true);

  // While held, the store's thread stops each append of finishes to the journal after it has
  // taken the finishes to append and before it appends them, until released (Store::shutdown
  // releases it too). What the game does meanwhile is kept by its own calls, by configure,
  // shutdown, or the exit handler: a test sees that each of them keeps what it must, and that an
  // append arriving late takes nothing back.
  void holdKeptFileWrites();
  void releaseKeptFileWrites();
  int heldKeptFileWrites() const;  // how many of the store thread's appends wait now

  // While held, every writer of the app's receipt stops after it has made the receipt's text and
  // before it writes it, until released (Store::shutdown releases it too): a test sees what the
  // game's calls do meanwhile, and that no purchase reaches the app before the receipt lists it.
  void holdReceiptWrites();
  void releaseReceiptWrites();
  int heldReceiptWrites() const;  // how many writers wait now
  // How many threads wait for another thread's write of the receipt (a purchase of the
  // asynchronous interface returns only once the receipt lists it).
  int callersWaitingForReceipt() const;
  // How many threads wait for a charge under way to end: another charge, an opening of the store
  // (configure), the process's exit handler.
  int callersWaitingForCharge() const;

  // The steps of a compaction of the kept transactions (see Store.h), after which a test can stop
  // the next compaction, leaving the files as a process killed there would.
  enum class CompactionStep {
    journalSetAside = 1,  // the journal renamed aside, the kept file as it was
    keptFileWritten = 2,  // the new kept file written, the journal set aside still there
  };
  void stopNextCompactionAfter(CompactionStep step);
  // Compacts the kept transactions now, on the calling thread (what the store's thread does by
  // itself once the journal has grown as long as the backlog).
  void compactKeptFile();
  // Bytes written to keep transactions (journal lines and compacted kept files) since the process
  // started. A cost test reads it around a charge and a finish and compares short and long
  // backlogs.
  static std::uint64_t keptBytesWritten();
  // How many views the payment queue holds and indexes (the largest of its list and its two
  // indexes): finished transactions leave all three.
  std::size_t queueIndexSize() const;

  // The store's work for its callers, counted since the process started: every kept transaction
  // and every view of the payment queue that a call walked over, found or copied (the kept file's
  // writes on the store's thread aside). A cost test reads it around a call and compares short
  // and long backlogs, a count that load cannot change.
  static std::uint64_t transactionsVisited();

 private:
  Store* store_;
};

}  // namespace VeskPlatform::StoreKit
