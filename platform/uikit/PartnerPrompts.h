#pragma once

#include <functional>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// How a player answers what a partner kit shows (the share kit's dialog, the carrier's login page
// once its button is pressed), for the answers that no tap on the game's views gives: the carrier
// answers from outside the app, and the share kit lives in a library of its own. The kit that shows
// such a prompt hands over here how a player answers it, when the kit is first used; PlayerHands
// plays those answers. A game only answers through PlayerHands. Main thread only.
class VESKPLATFORM_EXPORT PartnerPrompts {
 public:
  struct ShareDialog {
    std::function<bool()> shown;  // a dialog of the kit is up, unanswered
    // Posts the dialog on top (as `postId`) or cancels it; false when none is up.
    std::function<bool(bool post, const std::string& postId)> answer;
  };
  struct CarrierLogin {
    std::function<bool()> pressed;  // the player pressed the page's login button
    // The carrier hands over the one-time `token`; false when no login waits for it.
    std::function<bool(const std::string& token)> answer;
  };

  static void setShareDialog(ShareDialog prompt);
  static void setCarrierLogin(CarrierLogin prompt);
  // What was handed over; members are empty while no kit has been used.
  static ShareDialog shareDialog();
  static CarrierLogin carrierLogin();
};

}  // namespace VeskPlatform
