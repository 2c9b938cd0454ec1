#include "platform/kits/GameCenterKit.h"

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NeverDestroyed.h"

namespace VeskPlatform {

namespace {
std::vector<GameCenterKit::HandlerCall> defaultScript() {
  return {GameCenterKit::HandlerCall::authenticated("G:1000000001", "Player One")};
}
}  // namespace

GameCenterKit::HandlerCall GameCenterKit::HandlerCall::authenticated(std::string playerID,
                                                                     std::string alias) {
  HandlerCall call;
  call.player = LocalPlayer{true, std::move(playerID), std::move(alias)};
  return call;
}

GameCenterKit::HandlerCall GameCenterKit::HandlerCall::needsSignIn() {
  HandlerCall call;
  call.withSignInScreen = true;
  return call;
}

GameCenterKit::HandlerCall GameCenterKit::HandlerCall::failed(int code, std::string description) {
  HandlerCall call;
  call.error = KitError{code, std::move(description)};
  return call;
}

GameCenterKit::GameCenterKit() : script_(defaultScript()) {}

GameCenterKit& GameCenterKit::shared() {
  static NeverDestroyed<GameCenterKit> kit(new GameCenterKit);
  return *kit;
}

GameCenterKit::LocalPlayer GameCenterKit::localPlayer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return player_;
}

void GameCenterKit::setAuthenticateHandler(AuthenticateHandler handler) {
  std::vector<HandlerCall> calls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
    ++authenticationCount_;
    calls = script_;
  }
  for (auto& call : calls) post(std::move(call));
}

void GameCenterKit::callHandler(HandlerCall call) { post(std::move(call)); }

void GameCenterKit::post(HandlerCall call) {
  MainQueue::shared().async([this, call] {
    AuthenticateHandler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      player_ = call.player;
      handler = handler_;
    }
    if (!handler) return;
    handler(call.withSignInScreen ? std::make_shared<UIViewController>() : nullptr, call.error);
  });
}

void GameCenterKit::setScript(std::vector<HandlerCall> calls) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(calls);
}

int GameCenterKit::authenticationCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return authenticationCount_;
}

void GameCenterKit::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  player_ = LocalPlayer{};
  handler_ = nullptr;
  script_ = defaultScript();
  authenticationCount_ = 0;
}

}  // namespace VeskPlatform
