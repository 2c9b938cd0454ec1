/*
 * Signs in through the local Game Center player and reports to the completion of the latest login.
 * login() stores a pending record and installs a handler; each handler call checks the player's
 * state and goes either to loginSuccess() or to the failure answer. Both paths obtain the
 * completion through take(), whose done flag under the mutex lets only one of them answer.
 */
#include "ThirdParty/Apple/SignIn/GameCenterLoginManager.h"

#include "VeskAPI/VeskCode.h"
#include "VeskAPI/VeskLogger.h"

namespace VeskAPI {

GameCenterLoginManager& GameCenterLoginManager::shared() {
  static GameCenterLoginManager* const manager = new GameCenterLoginManager();  // for the process
  return *manager;
}

void GameCenterLoginManager::login(SignInCompletion complete) {
  auto& manager = shared();
  {
    std::lock_guard<std::mutex> lock(manager.mutex_);
    manager.myComplete_ = std::make_shared<Pending>(Pending{std::move(complete), false});
  }
  // Installed after the lock is released, because a handler that runs at once would reach take()
  // and lock the same non-recursive mutex.
  VeskPlatform::GameCenterKit::shared().setAuthenticateHandler(
      [&manager](std::shared_ptr<VeskPlatform::UIViewController> signInScreen,
                 std::optional<VeskPlatform::KitError> error) {
        manager.handle(signInScreen, error);
      });
}

SignInCompletion GameCenterLoginManager::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!myComplete_ || myComplete_->done) return nullptr;
  // Set before the completion is called, so a second handler call during or after it finds
  // nothing.
  myComplete_->done = true;
  return myComplete_->complete;
}

void GameCenterLoginManager::handle(
    const std::shared_ptr<VeskPlatform::UIViewController>& signInScreen,
    const std::optional<VeskPlatform::KitError>& error) {
  // The player's state decides, not the error: an authenticated player leads to loginSuccess()
  // even when an error is passed.
  const bool authenticated = VeskPlatform::GameCenterKit::shared().localPlayer().isAuthenticated;
  if (authenticated) {
    loginSuccess();
    return;
  }
  auto complete = take();
  if (!complete) {
    info(VeskLogger::login(), "Game Center 回调已处理，忽略",
         {{"authenticated", false}, {"signInScreen", signInScreen != nullptr}});
    return;
  }
  std::optional<VeskError> platformError;
  if (error) platformError = VeskError{error->code, error->localizedDescription};
  complete(VeskCode::LoginFailed, std::string("登录失败"), platformError, nullptr);
}

void GameCenterLoginManager::loginSuccess() {
  auto complete = shared().take();
  if (!complete) {
    info(VeskLogger::login(), "Game Center 回调已处理，忽略", {{"authenticated", true}});
    return;
  }
  const auto player = VeskPlatform::GameCenterKit::shared().localPlayer();
  auto auth = std::make_shared<AuthModel>();
  auth->userID = player.playerID;
  auth->nickName = player.alias;
  auth->token = player.playerID;
  complete(VeskCode::Success, std::nullopt, std::nullopt, auth);
}

}  // namespace VeskAPI
