#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "VeskAPI/RouterManager.h"

namespace VeskBDASignal {

// The BDASignal module: hands the game's launch and the addresses the game is opened with to the
// click-id attribution framework, while the switch in the user defaults allows it. It is never
// started and keeps no state: the switch is read again at every call. Main thread.
class BDASignal : public VeskAPI::RouterManager {
 public:
  // The switch under PARAMETERKEY::bdaEnabled: on when nothing is stored; otherwise the stored
  // value read as a Boolean (true, a non-zero number or a text that reads as yes are on).
  static bool isEnabled();

 protected:
  void handleInitThirdPart(VeskAPI::VeskModuleName kind, const nlohmann::json& settings,
                           const std::string& thinkingDistinctId) override;
  void handleDidFinishLaunching(VeskPlatform::UIApplication& application,
                                const std::optional<nlohmann::json>& launchOptions) override;
  void handleOpenURL(VeskPlatform::UIApplication& application, const VeskPlatform::URL& url,
                     const nlohmann::json& options) override;
};

}  // namespace VeskBDASignal
