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

  virtual void onInitNotifierSuccess() = 0;
  virtual void onInitNotifierFailureWithResult(const std::string& result) = 0;
  virtual void onAccountLoginSuccess() = 0;
  virtual void onAccountLoginCancel() = 0;
  virtual void onAccountLoginFailureWithResult(const std::string& result) = 0;
  virtual void onAccountBindSuccess() = 0;
  virtual void onAccountBindCancel() = 0;  // never sent
  virtual void onAccountBindFailureWithResult(const std::string& result) = 0;
  virtual void onAccountLogoutSuccess() = 0;
  virtual void onAccountLogoutCancel() = 0;  // never sent
  virtual void onAccountLogoutFailureWithResult(const std::string& result) = 0;
  virtual void onAccountDeleteSuccess() = 0;  // never sent
  virtual void onAccountDeleteFailureWithResult(const std::string& result) = 0;
  virtual void onSocialShareSuccess() = 0;
  virtual void onSocialShareCancel() = 0;
  virtual void onSocialShareFailureWithResult(const std::string& result) = 0;
  virtual void onAccountKickedOutWithResult(bool result) = 0;  // never sent
  virtual void onPaySuccessWithResult(const std::string& result) = 0;
  virtual void onPayFailureWithResult(const std::string& result) = 0;
  virtual void onPayCancelWithResult(const std::string& result) = 0;

  // Optional: receives every log line while log collection is on. A game that wants the lines
  // overrides both this and respondsToCollectLog() (returning true); otherwise nothing is sent.
  // Called on whatever thread logged.
  virtual void onCollectLogWithResult(std::shared_ptr<DaduDIDLogRecord> result) {}
  virtual bool respondsToCollectLog() const { return false; }
};

// The process-wide slot of the game's delegate: empty at start, replaced by every start-up, never
// cleared by the SDK. Senders read it at the moment they send and skip the call when it is empty.
// Safe to read and write from any thread.
VESKAPI_EXPORT std::shared_ptr<DaduDIDCallBackDelegate> sdkDelegate();
VESKAPI_EXPORT void setSdkDelegate(std::shared_ptr<DaduDIDCallBackDelegate> delegate);

}  // namespace VeskAPI
