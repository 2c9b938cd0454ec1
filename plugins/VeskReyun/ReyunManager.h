#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/CreateRoleEvent.h"
#include "VeskAPI/EnterGameEvent.h"
#include "VeskAPI/ItemConsumeEvent.h"
#include "VeskAPI/ReceiptValidationSuccessfulEvent.h"
#include "VeskAPI/RouterManager.h"
#include "VeskReyun/ReyunOptions.h"

namespace VeskReyun {

// The Reyun module: started by every China start-up, it starts the attribution kit when it has an
// app key and forwards role creation (as a registration), game entry (as a login), verified
// purchases and paid volumes (as payments). All state is process-wide; the object the core makes
// only routes the start here.
class ReyunManager : public VeskAPI::RouterManager {
 public:
  // The settings of the latest start, with the channel fallback written in (defaults before the
  // first one). Read by the handlers on whatever thread posts their event.
  static std::shared_ptr<const ReyunOptions> options();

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

}  // namespace VeskReyun
