#pragma once

#include <string>

namespace VeskAPI {

// The senders that pair a delegate call with its analytics step: initialisation, login, and the
// failed or cancelled purchase. Each runs synchronously on its caller's thread, reads the delegate
// slot at the moment it sends and skips the call when the slot is empty (the step is still tracked).
class DaduDIDCallBack {
 public:
  DaduDIDCallBack() = delete;

  static void onInitSuccess();                         // step, then onInitNotifierSuccess
  static void onInitFailure(const std::string& result);  // step (code 100000), then the delegate
  static void onLoginSuccess();                        // delegate first, then the step with cpUid
  static void onLoginFailure(const std::string& result);
  static void onLoginCancel();
  static void onPayFailure(const std::string& result);
  static void onPayCancel(const std::string& result);
};

}  // namespace VeskAPI
