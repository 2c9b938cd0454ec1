#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/kits/VeskKitsExport.h"
#include "platform/kits/CarrierLoginKit.h"  // KitError
#include "platform/uikit/UIViewController.h"

namespace VeskPlatform {

// The Game Center kit, headless: the local player and its authenticate handler. Installing a
// handler starts the authentication; the kit keeps the handler and may call it more than once
// (at once, and again later, e.g. when the player signs in from the system settings), always on
// the main queue. Each call hands over a sign-in screen the app should show, or an error, or
// neither when the player is authenticated. The host or test scripts the calls.
class VESKKITS_EXPORT GameCenterKit {
 public:
  struct LocalPlayer {
    bool isAuthenticated = false;
    std::string playerID;
    std::string alias;
  };

  using AuthenticateHandler = std::function<void(std::shared_ptr<UIViewController> signInScreen,
                                                 std::optional<KitError> error)>;

  // One call of the handler and the local player's state when it is made.
  struct HandlerCall {
    LocalPlayer player;
    bool withSignInScreen = false;
    std::optional<KitError> error;

    static HandlerCall authenticated(std::string playerID, std::string alias);
    static HandlerCall needsSignIn();
    static HandlerCall failed(int code, std::string description);
  };

  static GameCenterKit& shared();

  LocalPlayer localPlayer() const;
  // Replaces the handler and starts an authentication: the scripted calls are posted to the main
  // queue in order.
  void setAuthenticateHandler(AuthenticateHandler handler);

  // Scripting and inspection. The default script is one call with an authenticated player.
  void setScript(std::vector<HandlerCall> calls);
  // A later call of the kit, posted to the main queue; it reaches the handler installed then.
  void callHandler(HandlerCall call);
  int authenticationCount() const;
  void reset();

 private:
  GameCenterKit();
  void post(HandlerCall call);

  mutable std::mutex mutex_;
  LocalPlayer player_;
  AuthenticateHandler handler_;
  std::vector<HandlerCall> script_;
  int authenticationCount_ = 0;
};

}  // namespace VeskPlatform
