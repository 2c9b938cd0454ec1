#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/CreateRoleEvent.h"
#include "VeskAPI/EnterGameEvent.h"
#include "VeskAPI/ItemConsumeEvent.h"
#include "VeskAPI/ReceiptValidationSuccessfulEvent.h"
#include "VeskAPI/RouterManager.h"
#include "VeskSolarEngine/SolarEngineOptions.h"

namespace VeskSolarEngine {

// The SolarEngine module: started by the China start-up when its configuration enables
// SolarEngine, it starts the attribution kit and forwards role creation, game entry, verified
// purchases and paid volumes to it. All state is process-wide; the object the core makes only
// routes the start here.
class SolarEngine : public VeskAPI::RouterManager {
 public:
  // The settings of the latest start (defaults before the first one). Read by the handlers on
  // whatever thread posts their event.
  static std::shared_ptr<const SolarEngineOptions> options();

  // The kit's answer to its start (on the kit's thread): only logged.
  static void onInitCompleted(std::int32_t code);
  // Subscribes the four handlers, the first time only: a module started again keeps its one
  // subscription, so no event reaches the kit twice.
  static void registerEventHandlers();

  static void onCreateRole(const std::shared_ptr<VeskAPI::CreateRoleEvent>& e);
  static void onEnterGame(const std::shared_ptr<VeskAPI::EnterGameEvent>& e);
  static void onReceiptValidationSuccess(
      const std::shared_ptr<VeskAPI::ReceiptValidationSuccessfulEvent>& e);
  static void onItemConsume(const std::shared_ptr<VeskAPI::ItemConsumeEvent>& e);

 protected:
  void handleInitThirdPart(VeskAPI::VeskModuleName kind, const nlohmann::json& settings,
                           const std::string& thinkingDistinctId) override;
};

}  // namespace VeskSolarEngine
