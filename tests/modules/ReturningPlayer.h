#pragma once

// A returning China player for the module tests that buy: the server only takes orders from a
// signed-in player, so a purchase test logs this player in first, as a game does.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "VeskAPI/DaduDID.h"
#include "VeskEmulator/Emulator.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIViewController.h"

namespace VeskTesting {

// An account at Passport whose login token the app kept at an earlier login, written where the
// China start-up reads it: call before the SDK starts. Gives false when the emulator has no token.
inline bool keepReturningPlayer(VeskEmulator::Emulator& emulator, const std::string& phone) {
  emulator.addAccount(VeskEmulator::verifiedPhoneAccount(phone));
  const auto token = emulator.tokenFor(phone);
  if (!token) return false;
  VeskPlatform::Keychain(VeskPlatform::Bundle::main()->bundleIdentifier().value_or(""))
      .set("token", *token);
  VeskPlatform::UserDefaults::standard().set("passport", phone);
  return true;
}

// The kept player's login through the facade on `root`, played to its end: the token login shows
// the auto-login banner, the banner's time runs out on the manual clock and the session check
// answers. True once `loggedIn` holds (the game heard of the login); false when the banner or the
// outcome does not come (real time bounds only the loopback exchanges).
inline bool logInReturningPlayer(const std::shared_ptr<VeskPlatform::UIViewController>& root,
                                 const std::function<bool()>& loggedIn) {
  auto& queue = VeskPlatform::MainQueue::shared();
  const auto within = std::chrono::seconds(10);
  root->loadViewIfNeeded();
  VeskAPI::DaduDID::shared().accountLogin("{}", root);
  const bool banner = queue.runUntil(
      [&] {
        if (root->childViewControllers().empty()) return false;
        const auto* navigation = dynamic_cast<VeskPlatform::UINavigationController*>(
            root->childViewControllers()[0].get());
        return navigation && !navigation->viewControllers().empty() &&
               navigation->viewControllers().back()->typeName() == "AutoLoginController";
      },
      within);
  if (!banner) return false;
  VeskPlatform::MainQueueTesting::advance(queue, std::chrono::seconds(3));
  queue.drain();
  const bool done = queue.runUntil(loggedIn, within);
  queue.drain();
  return done;
}

}  // namespace VeskTesting
