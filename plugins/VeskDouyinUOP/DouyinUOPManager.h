#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "DouyinUOPOptions.h"
#include "VeskAPI/RouterManager.h"
#include "platform/kits/UnionPlatformKit.h"

namespace VeskDouyinUOP {

// Entry of the Douyin union-platform module, found by the core as "VeskDouyinUOP.DouyinUOPManager".
// The China start-up starts it with its settings when the configuration enables the union
// platform; the game's launch hands it the launch options. Starting checks the settings, follows
// the attribution status, passes the tracking-permission step and starts the union platform; once
// the platform reports a start without error, the core's account and pay events are reported to
// it. All state is the process's; the object the core makes holds none.
class DouyinUOPManager : public VeskAPI::RouterManager {
 public:
  // The start's completion, on the platform's thread: without error the event reports begin.
  static void onStartCompleted(const std::optional<VeskPlatform::KitError>& error);

 protected:
  void handleInitThirdPart(VeskAPI::VeskModuleName kind, const nlohmann::json& settings,
                           const std::string& thinkingDistinctId) override;
  void handleDidFinishLaunching(VeskPlatform::UIApplication& application,
                                const std::optional<nlohmann::json>& launchOptions) override;
};

}  // namespace VeskDouyinUOP
