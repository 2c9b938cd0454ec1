#pragma once

#include <memory>
#include <mutex>

#include "ThirdParty/Apple/SignIn/SignInCompletion.h"
#include "platform/kits/GameCenterKit.h"

namespace VeskAPI {

// Game Center sign-in of the Global flavour. One instance for the process; main thread.
//
// Each login(complete:) call completes at most once: with Success and the local player's record
// when the player is authenticated, otherwise with LoginFailed "登录失败" (a sign-in screen is
// never shown, so a call that hands one over ends the login too). The kit keeps the handler and
// may call it again later; such calls, after the login they belong to has completed, are only
// logged. A login that is replaced by a later one before it completes reports to the later one.
class GameCenterLoginManager {
 public:
  static GameCenterLoginManager& shared();

  static void login(SignInCompletion complete);
  // Builds the record from the local player and completes the pending login with Success.
  static void loginSuccess();

 private:
  GameCenterLoginManager() = default;

  struct Pending {
    SignInCompletion complete;
    bool done = false;
  };
  // The pending login's completion, taken at most once; nothing once it completed.
  SignInCompletion take();
  void handle(const std::shared_ptr<VeskPlatform::UIViewController>& signInScreen,
              const std::optional<VeskPlatform::KitError>& error);

  std::mutex mutex_;
  std::shared_ptr<Pending> myComplete_;
};

}  // namespace VeskAPI
