#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "VeskAPI/Product.h"

namespace VeskAPI {

// The China payment service: one instance for the process, made on first use. The start-up
// prepares it once with initStoreKit; the pay operation hands it each purchase.
//
// Until purchases are connected to the store, every purchase ends at once with the pay failure
// 200050 "支付服务暂不可用" (reported through DaduDIDCallBack::onPayFailure on the caller's
// thread).
class CHPayServiceV2 {
 public:
  static CHPayServiceV2& shared();

  // Keeps the retry count of the receipt verification and chooses the store interface: the
  // asynchronous one when `storeKit2Enabled` and the system is 15.4.1 or later, else the
  // transaction observer; logs the choice. Must precede any purchase.
  void initStoreKit(bool storeKit2Enabled, std::uint32_t verifyOrderRetryCount);
  // Starts a purchase of `product`; the outcome reaches the game through the pay callbacks.
  void requestProduct(const std::shared_ptr<Product>& product);

  // What initStoreKit chose and kept (false and 0 before it).
  bool usesStoreKit2() const { return usesStoreKit2_; }
  std::uint32_t verifyOrderRetryCount() const { return verifyOrderRetryCount_; }

 private:
  CHPayServiceV2() = default;

  std::atomic<bool> usesStoreKit2_{false};
  std::atomic<std::uint32_t> verifyOrderRetryCount_{0};
};

}  // namespace VeskAPI
