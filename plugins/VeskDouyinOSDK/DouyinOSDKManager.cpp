/*
 * Starts the OSDK from a bundled configuration file and forwards game events to its data link.
 * Control runs from the module's start through the OSDK's completion to a one-time preparation,
 * which subscribes the event handlers. Nothing is subscribed until a start has succeeded, so
 * events posted earlier are not reported from here. Each handler makes one report through
 * DouyinOSDKWrapper and logs the answer.
 */
#include "DouyinOSDKManager.h"

#include <cstdint>
#include <mutex>

#include "DouyinOSDKWrapper.h"
#include "VeskAPI/EventDispatcher.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/Bundle.h"
#include "platform/kits/KitAmount.h"

namespace VeskDouyinOSDK {

using namespace VeskAPI;

namespace {

const VeskPlatform::Logger& logger() { return VeskLogger::tracking(); }

const VeskAPI::ModuleRegistrar<DouyinOSDKManager> registrar("VeskDouyinOSDK.DouyinOSDKManager");

}  // namespace

void DouyinOSDKManager::handleInitThirdPart(VeskModuleName /*kind*/,
                                            const nlohmann::json& /*settings*/,
                                            const std::string& /*thinkingDistinctId*/) {
  const auto bundle = VeskPlatform::Bundle::main();
  // Empty when there is no main bundle or the bundle lacks the file; setup is still called with
  // it.
  const std::string path =
      bundle ? bundle->pathForResource("UOPSDKConfig", "json").value_or("") : std::string();
  info(logger(), "DouyinOS uop sdk config file path", {{"path", path}});
  // A missing file is the OSDK's to judge: it answers through the start completion.
  DouyinOSDKWrapper::setupWithConfigFilePath(path);
  // Comes after the setup, which hands over the configuration and the delegate. The completion is
  // a static function, so it does not depend on this module object still being alive.
  DouyinOSDKWrapper::startOSDKWithCompletion(&DouyinOSDKManager::onStartCompleted);
}

void DouyinOSDKManager::onStartCompleted(const std::optional<VeskPlatform::KitError>& error) {
  // A failed start leaves the once flag in prepare() untouched, so a later successful start can
  // still subscribe.
  if (error) {
    VeskAPI::error(logger(), "DouyinOS 初始化失败",
                   {{"error-message", error->localizedDescription}});
    return;
  }
  info(logger(), "DouyinOS 初始化成功");
  prepare();
}

void DouyinOSDKManager::prepare() {
  // However often the module is started, or the OSDK answers, the events are subscribed and the
  // activation reported once.
  static std::once_flag prepared;
  // A concurrent second caller waits here until the first has finished, so on return the handlers
  // are in place for both.
  std::call_once(prepared, [] {
    auto& events = EventDispatcher::shared();
    events.registerHandler<LoginSuccessfulEvent>(&DouyinOSDKManager::loginSuccess);
    events.registerHandler<CreateRoleEvent>(&DouyinOSDKManager::createRole);
    events.registerHandler<IAPSuccessfulEvent>(&DouyinOSDKManager::iapSuccess);
    if (Util::isFirstActive()) {
      info(logger(), "DouyinOS on game active");
      DouyinOSDKWrapper::onGameActive();
    }
  });
}

void DouyinOSDKManager::loginSuccess(const std::shared_ptr<LoginSuccessfulEvent>& e) {
  const std::string accountId = e->user->cpUid();
  const bool status = DouyinOSDKWrapper::onAccountLogin(accountId, 0);
  // The answer is only logged; a refused report is not repeated.
  info(logger(), "DouyinOS login success", {{"uid", accountId}, {"track-status", status}});
}

void DouyinOSDKManager::createRole(const std::shared_ptr<CreateRoleEvent>& e) {
  // The data link counts a new role as an account registration.
  const std::string accountId = e->user->cpUid();
  const bool status = DouyinOSDKWrapper::onAccountRegister(accountId);
  info(logger(), "DouyinOS regist success", {{"uid", accountId}, {"track-status", status}});
}

// A purchase without a product record is still reported, with empty texts and amount 0; a product
// without a total also gives 0.
void DouyinOSDKManager::iapSuccess(const std::shared_ptr<IAPSuccessfulEvent>& e) {
  const auto& product = e->product;
  const std::string orderId = product ? product->gameTradeNo.value_or("") : std::string();
  std::int64_t amount = 0;
  if (product && product->totalAmount) {
    // In hundredths, rounded to the nearest (6.99 gives 699, where a cut would give 698 or,
    // cutting before multiplying, 600).
    const auto rounded = VeskPlatform::KitAmount::hundredths(*product->totalAmount);
    // An amount that cannot be converted drops the whole report, so no purchase goes out with a
    // false 0.
    if (!rounded) {
      VeskAPI::warning(logger(), "DouyinOS iap amount out of range", {{"game-order", orderId}});
      return;
    }
    amount = *rounded;
  }
  const bool status = DouyinOSDKWrapper::onPay(
      e->user->cpUid(), product ? product->roleId.value_or("") : std::string(), orderId, amount,
      product ? product->productId.value_or("") : std::string(),
      product ? product->productName.value_or("") : std::string(),
      product ? product->productDesc.value_or("") : std::string());
  info(logger(), "DouyinOS iap success", {{"game-order", orderId}, {"track-status", status}});
}

}  // namespace VeskDouyinOSDK
