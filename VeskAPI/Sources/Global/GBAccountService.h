#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/AuthModel.h"
#include "VeskAPI/DaduDIDPlatformType.h"
#include "VeskAPI/VeskError.h"
#include "platform/logging/Logger.h"

namespace VeskAPI {

// The Global account operations: guest login by device, sign-in through Game Center, Sign in with
// Apple or a login module followed by a channel login or a bind, logout and account deletion. Each
// is one signed, form-encoded POST to the SDK server; the outcome goes to the game through the
// login senders (logins) or the game's delegate (bind, logout and deletion failures; a successful
// logout or deletion sends nothing). One instance for the process; main thread: the facade calls
// on it, request outcomes and sign-in answers arrive on the main queue (module answers are moved
// there before they touch GBAccount).
class GBAccountService {
 public:
  static GBAccountService& shared();

  void deviceLogin();
  // isLogin true: log in with the platform account; false: bind it to the current account. A
  // platform without a sign-in here is answered with the login or bind failure; a login module
  // that is not present never answers.
  void thirdPartyAuth(DaduDIDPlatformType platform, bool isLogin);
  nlohmann::json loginParams(DaduDIDPlatformType platform, const AuthModel& auth) const;
  nlohmann::json bindParams(DaduDIDPlatformType platform, const AuthModel& auth) const;
  void channelLogin(DaduDIDPlatformType platform, const nlohmann::json& params);
  void bind(const nlohmann::json& params, DaduDIDPlatformType platform);
  void logout();
  // para: the game's dictionary ("roleID", "serverID").
  void deleteAccount(const nlohmann::json& para);

  // Reply handlers (main queue).
  void onDeviceLoginResponse(const nlohmann::json& dictionary);
  void onChannelLoginResponse(const nlohmann::json& dictionary, DaduDIDPlatformType platform);
  void onBindResponse(const nlohmann::json& dictionary, DaduDIDPlatformType platform);
  void onLogoutResponse(const nlohmann::json& dictionary);
  void onDeleteAccountResponse(const nlohmann::json& dictionary);

 private:
  GBAccountService();
  // The answer of a platform sign-in, on the main queue.
  void onSignIn(DaduDIDPlatformType platform, bool isLogin, std::int64_t code,
                const std::optional<std::string>& message, const std::optional<VeskError>& error,
                const std::shared_ptr<AuthModel>& auth);

  const VeskPlatform::Logger& logger;
};

}  // namespace VeskAPI
