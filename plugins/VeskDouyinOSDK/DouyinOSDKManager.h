#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/CreateRoleEvent.h"
#include "VeskAPI/IAPSuccessfulEvent.h"
#include "VeskAPI/LoginSuccessfulEvent.h"
#include "VeskAPI/RouterManager.h"
#include "platform/kits/CarrierLoginKit.h"  // KitError

namespace VeskDouyinOSDK {

// Entry of the Douyin OSDK module, found by the core as "VeskDouyinOSDK.DouyinOSDKManager". The
// China start-up starts it (without settings); it starts the OSDK from the app bundle's
// "UOPSDKConfig.json" and, once the OSDK has started, reports login successes, new roles and
// purchases to the data link. All state is the process's; the object the core makes holds none.
class DouyinOSDKManager : public VeskAPI::RouterManager {
 public:
  // The OSDK's start completion, on the OSDK's thread.
  static void onStartCompleted(const std::optional<VeskPlatform::KitError>& error);
  // Subscribes the handlers and reports a first activation: once per process, from any thread.
  static void prepare();

  static void loginSuccess(const std::shared_ptr<VeskAPI::LoginSuccessfulEvent>& e);
  static void createRole(const std::shared_ptr<VeskAPI::CreateRoleEvent>& e);
  static void iapSuccess(const std::shared_ptr<VeskAPI::IAPSuccessfulEvent>& e);

 protected:
  void handleInitThirdPart(VeskAPI::VeskModuleName kind, const nlohmann::json& settings,
                           const std::string& thinkingDistinctId) override;
};

}  // namespace VeskDouyinOSDK
