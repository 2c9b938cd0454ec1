#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ThirdParty/Apple/IAP/IAPProtocol.h"
#include "ThirdParty/Apple/IAP/StoreDriverChoice.h"

namespace VeskTesting {

// A store driver that only writes down what a pay service asks of it; the test plays the store by
// calling the delegate (from the main thread or any other). install() makes every later
// initStoreKit of both pay services take a new one; the last made is current().
class FakeStoreDriver : public VeskAPI::IAPProtocol {
 public:
  FakeStoreDriver(bool asynchronous, VeskAPI::StoreKitDelegate* delegate)
      : asynchronous(asynchronous), delegate(delegate) {}

  void queryProductCurrency(const std::string& productId) override { add("query " + productId); }
  void requestProduct(const std::string& productId, const std::string& accountToken) override {
    add("buy " + productId + (accountToken.empty() ? "" : " " + accountToken));
  }
  void finishTransaction(const std::string& transactionId) override {
    add("finish " + transactionId);
  }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<std::string> finished() const {
    std::vector<std::string> out;
    for (const auto& call : calls()) {
      if (call.rfind("finish ", 0) == 0) out.push_back(call.substr(7));
    }
    return out;
  }

  const bool asynchronous;
  VeskAPI::StoreKitDelegate* const delegate;

  static std::shared_ptr<FakeStoreDriver>& current() {
    static std::shared_ptr<FakeStoreDriver> driver;
    return driver;
  }
  static void install() {
    VeskAPI::setStoreDriverFactoryForTesting(
        [](bool asynchronous, VeskAPI::StoreKitDelegate* delegate) {
          current() = std::make_shared<FakeStoreDriver>(asynchronous, delegate);
          return current();
        });
  }
  // Puts back the drivers the SDK makes itself, for the tests after this one in the process.
  static void uninstall() {
    VeskAPI::setStoreDriverFactoryForTesting(nullptr);
    current().reset();
  }

 private:
  void add(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace VeskTesting
