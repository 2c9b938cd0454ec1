#pragma once

#include <nlohmann/json.hpp>

#include "VeskAPI/DaduDIDPlatformType.h"

namespace VeskAPI {

// The Global account operations: guest, Game Center, Apple and module logins, binding, logout and
// deletion through the SDK server. One instance for the process. Main thread.
//
// The server side of these operations is not connected yet: every request is answered at once with
// its failure callback, so the game is never left without an answer.
class GBAccountService {
 public:
  static GBAccountService& shared();

  void deviceLogin();
  // isLogin true: login; false: bind the platform account to the current account.
  void thirdPartyAuth(DaduDIDPlatformType platform, bool isLogin);
  void logout();
  void deleteAccount(const nlohmann::json& para);

 private:
  GBAccountService() = default;
};

}  // namespace VeskAPI
