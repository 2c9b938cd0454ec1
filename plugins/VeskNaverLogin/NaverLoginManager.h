#pragma once

#include <mutex>
#include <string>

#include "VeskAPI/RouterManager.h"
#include "platform/kits/NaverLoginKit.h"

namespace VeskNaverLogin {

// The Naver login module of the Global flavour: configures the shared Naver login connection
// with the game's Naver application (the Global start-up), signs the player in through it and
// hands the connection the addresses the game is opened with (the Naver app and the login page
// return through the game's "Naver" URL scheme).
//
// One login waits at a time: a new login replaces the waiting one, which is then answered as
// cancelled, so every login is answered exactly once. A connection callback while no login waits
// (a token refresh after the login was answered, an answer of a replaced login) is logged and
// dropped.
//
// Threads: the core calls on the main thread; the connection calls its delegate on a thread of
// its choosing and the answer is given on that thread. The waiting login is guarded by a mutex;
// completions run outside it.
class NaverLoginManager : public VeskAPI::RouterManager,
                          private VeskPlatform::NaverThirdPartyLoginConnectionDelegate {
 public:
  // The one instance doing the work, made on first use and kept for the process; it is the
  // connection's delegate.
  static NaverLoginManager& shared();

 protected:
  void handleInitThirdPart(VeskAPI::VeskModuleName kind, const nlohmann::json& settings,
                           const std::string& thinkingDistinctId) override;
  void handleNaverLogin(VeskAPI::ModuleCompletion complete) override;
  void handleOpenURL(VeskPlatform::UIApplication& application, const VeskPlatform::URL& url,
                     const nlohmann::json& options) override;

 private:
  // Made once, for shared(): takes the connection and becomes its delegate.
  static NaverLoginManager* makeShared();

  // Answers the waiting login, or logs and drops an answer when none waits.
  void finish(std::int64_t code, const char* why, std::optional<VeskAPI::VeskError> error,
              std::shared_ptr<VeskAPI::AuthModel> auth);
  void succeed(const char* why);

  void oauth20ConnectionDidFinishRequestACTokenWithAuthCode() override;
  void oauth20ConnectionDidFinishRequestACTokenWithRefreshToken() override;
  void oauth20ConnectionDidFinishDeleteToken() override;
  void oauth20ConnectionDidFailWithError(const VeskPlatform::KitError& error) override;
  void oauth20ConnectionDidFailAuthorizationWithRecieveType(
      VeskPlatform::NaverReceiveType type) override;
  void oauth20ConnectionDidFinishAuthorizationWithResult(
      VeskPlatform::NaverReceiveType type) override;

  VeskPlatform::NaverThirdPartyLoginConnection* thirdPartyLoginConn_ = nullptr;
  mutable std::mutex mutex_;
  VeskAPI::ModuleCompletion myComplete_;  // the waiting login's; empty when none waits
  bool hasServiceScheme_ = false;         // the start found the game's "Naver" URL scheme
};

}  // namespace VeskNaverLogin
