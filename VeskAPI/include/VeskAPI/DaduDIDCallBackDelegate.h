#pragma once

#include <memory>
#include <string>

#include "VeskAPI/DaduDIDLogRecord.h"
#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// What the game implements to learn the outcome of its calls. Every "result" argument is a result
// JSON text. Calls arrive synchronously on the sender's thread, which is not always the main
// thread: an implementation must accept calls from any thread.
class VESKAPI_EXPORT DaduDIDCallBackDelegate {
 public:
  virtual ~DaduDIDCallBackDelegate() = default;

  // Both flavours. The Global failure (configuration file missing or without "project") skips
  // the analytics step.
  virtual void onInitNotifierSuccess() = 0;
  virtual void onInitNotifierFailureWithResult(const std::string& result) = 0;
  // Both flavours.
  virtual void onAccountLoginSuccess() = 0;
  // China only: a login page closed, or Sign in with Apple cancelled. Global never sends it: a
  // cancelled Apple or Naver sign-in arrives as onAccountLoginFailureWithResult with code 100090,
  // a failed Game Center one (cancelled included) with 100010.
  virtual void onAccountLoginCancel() = 0;
  // Both flavours.
  virtual void onAccountLoginFailureWithResult(const std::string& result) = 0;
  // Global only (accountBind does nothing in the China flavour); a cancelled sign-in is a failure.
  virtual void onAccountBindSuccess() = 0;
  virtual void onAccountBindCancel() = 0;  // never sent
  virtual void onAccountBindFailureWithResult(const std::string& result) = 0;
  // China only: accountLogout, and a password reset in the user centre. Global never sends it:
  // a logout that succeeded is silent.
  virtual void onAccountLogoutSuccess() = 0;
  virtual void onAccountLogoutCancel() = 0;  // never sent
  // Global only: the China logout is local and cannot fail.
  virtual void onAccountLogoutFailureWithResult(const std::string& result) = 0;
  // Never sent: a Global deletion that succeeded is silent, and the China deletion page sends no
  // delete callback at all.
  virtual void onAccountDeleteSuccess() = 0;
  // Global only.
  virtual void onAccountDeleteFailureWithResult(const std::string& result) = 0;
  // China: for socialShare(options, controller) only. Global: for socialShare(json) only.
  virtual void onSocialShareSuccess() = 0;
  // Global only: in the China flavour a closed share sheet is onSocialShareFailureWithResult.
  virtual void onSocialShareCancel() = 0;
  // China: for socialShare(options, controller) only. Global: for socialShare(json) only.
  virtual void onSocialShareFailureWithResult(const std::string& result) = 0;
  virtual void onAccountKickedOutWithResult(bool result) = 0;  // never sent
  // Both flavours. The payment services hand the store's reports to the main queue first, so
  // these arrive on the main thread.
  // A credit: keep the grant before this call returns, as the store's transaction is finished
  // then. A process that ends before that is handed the transaction again at its next start and
  // hears the credit again: grant by the member that names the purchase (Global:
  // `product.transactionId`; China: `order.orderId`), so that a repeat grants nothing twice.
  virtual void onPaySuccessWithResult(const std::string& result) = 0;
  virtual void onPayFailureWithResult(const std::string& result) = 0;
  virtual void onPayCancelWithResult(const std::string& result) = 0;

  // Optional: receives every log line while log collection is on (Global: always; China: unless
  // the remote configuration turns it off). A game that wants the lines overrides both this and
  // respondsToCollectLog() (returning true); otherwise nothing is sent. Called on whatever thread
  // logged.
  virtual void onCollectLogWithResult(std::shared_ptr<DaduDIDLogRecord> result) {}
  virtual bool respondsToCollectLog() const { return false; }
};

// The process-wide slot of the game's delegate: empty at start, replaced by every start-up, never
// cleared by the SDK. Senders read it at the moment they send and skip the call when it is empty.
// Safe to read and write from any thread.
VESKAPI_EXPORT std::shared_ptr<DaduDIDCallBackDelegate> sdkDelegate();
VESKAPI_EXPORT void setSdkDelegate(std::shared_ptr<DaduDIDCallBackDelegate> delegate);

}  // namespace VeskAPI
