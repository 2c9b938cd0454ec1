#pragma once

#include <atomic>

#include <nlohmann/json.hpp>

namespace VeskAPI {

// The Global purchase flow. One instance for the process. initStoreKit is called once by the
// Global start-up before any purchase.
//
// The store and the server orders are not connected yet: startBuy answers at once with the pay
// failure, so the game is never left without an answer.
class GBPayService {
 public:
  static GBPayService& shared();

  void initStoreKit(bool storeKit2Enabled, int verifyOrderRetryCount);
  void startBuy(const nlohmann::json& dict);

  bool storeKit2Enabled() const { return storeKit2Enabled_; }
  int verifyOrderRetryCount() const { return verifyOrderRetryCount_; }

 private:
  GBPayService() = default;
  std::atomic<bool> storeKit2Enabled_{false};
  std::atomic<int> verifyOrderRetryCount_{0};
};

}  // namespace VeskAPI
