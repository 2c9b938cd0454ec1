#pragma once

#include <memory>
#include <string>

#include "VeskAPI/CreateOrderSuccessfulEvent.h"
#include "VeskAPI/IAPFailedEvent.h"
#include "VeskAPI/IAPSuccessfulEvent.h"
#include "VeskAPI/LoginFailedEvent.h"
#include "VeskAPI/LoginStartEvent.h"
#include "VeskAPI/LoginSuccessfulEvent.h"
#include "VeskAPI/LogoutEvent.h"
#include "VeskAPI/Product.h"
#include "VeskAPI/RegistFailedEvent.h"
#include "VeskAPI/RegistSuccessfulEvent.h"

namespace VeskDouyinUOP {

// Turns the core's account and pay events into union-platform reports through UOPTrackerOC.
// Handlers run on the thread that posts the event (the main thread, or a store task's thread for
// pay events). Whether an order's pay start and pay result are reported follows the Douyin
// tracking switch that the server returned when that order was created.
class DouyinTracking {
 public:
  DouyinTracking() = delete;

  // Subscribes the nine handlers to the core's event hub. Once per process, from any thread:
  // later calls change nothing.
  static void registerEventHandlers();

  static void loginStart(const std::shared_ptr<VeskAPI::LoginStartEvent>& e);
  static void loginFailed(const std::shared_ptr<VeskAPI::LoginFailedEvent>& e);
  static void loginSuccess(const std::shared_ptr<VeskAPI::LoginSuccessfulEvent>& e);
  static void logout(const std::shared_ptr<VeskAPI::LogoutEvent>& e);
  static void registFailed(const std::shared_ptr<VeskAPI::RegistFailedEvent>& e);
  static void registSuccess(const std::shared_ptr<VeskAPI::RegistSuccessfulEvent>& e);
  static void createOrderSuccess(const std::shared_ptr<VeskAPI::CreateOrderSuccessfulEvent>& e);
  static void iapSuccess(const std::shared_ptr<VeskAPI::IAPSuccessfulEvent>& e);
  static void iapFailed(const std::shared_ptr<VeskAPI::IAPFailedEvent>& e);

  // The pay result of order `orderId`, reported when that order was created with tracking on.
  static void track(bool isSuccess, const std::string& userId, const std::string& orderId,
                    const std::shared_ptr<VeskAPI::Product>& product);
};

}  // namespace VeskDouyinUOP
