/*
 * Tells whether the system is new enough for the asynchronous store, makes the driver for the
 * interface its caller asks for, and helps with that driver's reports: moving work to the main
 * queue, wording a failure and dropping repeats. The test factory is the only state shared between
 * functions here, and a mutex guards it. UnverifiedUpdates has no lock and relies on staying on
 * the main queue.
 */
#include "ThirdParty/Apple/IAP/StoreDriverChoice.h"

#include <array>
#include <mutex>
#include <sstream>
#include <string>

#include "ThirdParty/Apple/IAP/StoreDrivers.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/MainQueue.h"

namespace VeskAPI {

namespace {
std::mutex factoryMutex;
StoreDriverFactory& testFactory() {
  static auto* const factory = new StoreDriverFactory();  // lives for the process
  return *factory;
}
}  // namespace

bool systemHasAsyncStore() {
  const std::array<long, 3> minimum = {15, 4, 1};
  std::istringstream parts(VeskPlatform::Device::current().systemVersion);
  // The first part that differs decides: "15.10" passes because 10 > 4, while "15.4" fails because
  // its missing third part counts as 0 against 1. Later parts are then never read, so "16.x"
  // passes.
  for (const long wanted : minimum) {
    long part = 0;
    std::string piece;
    if (std::getline(parts, piece, '.')) {
      try {
        std::size_t used = 0;
        part = std::stol(piece, &used);
        if (used != piece.size() || part < 0) return false;
      } catch (const std::exception&) {
        return false;
      }
    }
    if (part != wanted) return part > wanted;
  }
  return true;
}

std::shared_ptr<IAPProtocol> makePayServiceStoreDriver(bool asynchronous,
                                                       StoreKitDelegate* delegate) {
  StoreDriverFactory factory;
  {
    std::lock_guard<std::mutex> lock(factoryMutex);
    // Copied under the lock and called after it is released, so a factory may itself call
    // setStoreDriverFactoryForTesting without deadlocking.
    factory = testFactory();
  }
  return factory ? factory(asynchronous, delegate) : makeStoreDriver(asynchronous, delegate);
}

void setStoreDriverFactoryForTesting(StoreDriverFactory factory) {
  std::lock_guard<std::mutex> lock(factoryMutex);
  testFactory() = std::move(factory);
}

void onPayServiceQueue(std::function<void()> task) {
  auto& queue = VeskPlatform::MainQueue::shared();
  if (queue.isMainThread()) {
    task();
  } else {
    queue.async(std::move(task));
  }
}

std::string storeFailureText(IAPFailureStatus status) {
  switch (status) {
    case IAPFailureStatus::productRequestFailed:
      return "请求商品信息失败";
    case IAPFailureStatus::productNotFound:
      return "待购买的商品不存在";
    case IAPFailureStatus::noReceiptOrTransaction:
      return "当前订单交易无效";
    case IAPFailureStatus::cancelled:
      return "支付被用户取消";
    case IAPFailureStatus::paymentFailed:
      return "支付失败";
    case IAPFailureStatus::paymentsNotAllowed:
      return "请先开启应用内付费购买功能";
    case IAPFailureStatus::notSoldInStorefront:
      return "当前国家和地区无法购买此商品";
    default:
      return "订单验证失败";  // 8 and above
  }
}

bool UnverifiedUpdates::firstReport(IAPFailureStatus status, const StoreReportContext& context) {
  const bool unverifiedUpdate = context.origin == StoreReportContext::Origin::update &&
                                static_cast<int>(status) >= 8 && !context.transactionId.empty();
  // The order matters: insert runs only for an unverified update with an identifier, so other
  // reports pass without being remembered.
  return !unverifiedUpdate || reported_.insert(context.transactionId).second;
}

}  // namespace VeskAPI
