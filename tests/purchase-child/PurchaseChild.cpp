// A game process for the crash-safety test: it starts the China flavour on an app folder that the
// test prepared (bundle, app root with a logged-in player), then either buys one product and keeps
// running until the test kills it, or recovers: runs until the store holds no unfinished
// transaction of the app.
//   vesk-purchase-child buy|recover APP_FOLDER RECORDS_DIR STORE_KEY SYSTEM_VERSION
// Prints one line per delegate callback on standard output; exit status 0 when its job ended.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "VeskAPI/DaduDID.h"
#include "VeskAPI/DaduDIDCallBackDelegate.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/MainQueue.h"
#include "platform/storekit/Store.h"

namespace {

class PrintingDelegate : public VeskAPI::DaduDIDCallBackDelegate {
 public:
  bool initialised = false;
  bool initFailed = false;
  bool payEnded = false;

  void onInitNotifierSuccess() override { initialised = print("initSuccess"); }
  void onInitNotifierFailureWithResult(const std::string& r) override {
    initFailed = print("initFailure " + r);
  }
  void onAccountLoginSuccess() override {}
  void onAccountLoginCancel() override {}
  void onAccountLoginFailureWithResult(const std::string&) override {}
  void onAccountBindSuccess() override {}
  void onAccountBindCancel() override {}
  void onAccountBindFailureWithResult(const std::string&) override {}
  void onAccountLogoutSuccess() override {}
  void onAccountLogoutCancel() override {}
  void onAccountLogoutFailureWithResult(const std::string&) override {}
  void onAccountDeleteSuccess() override {}
  void onAccountDeleteFailureWithResult(const std::string&) override {}
  void onSocialShareSuccess() override {}
  void onSocialShareCancel() override {}
  void onSocialShareFailureWithResult(const std::string&) override {}
  void onAccountKickedOutWithResult(bool) override {}
  void onPaySuccessWithResult(const std::string& r) override { payEnded = print("paySuccess " + r); }
  void onPayFailureWithResult(const std::string& r) override { payEnded = print("payFailure " + r); }
  void onPayCancelWithResult(const std::string& r) override { payEnded = print("payCancel " + r); }

 private:
  static bool print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return true;
  }
};

constexpr const char* kOrder =
    R"({"productId":"gold_60","productName":"60 Gold","productDesc":"a pile of gold",)"
    R"("productQuantity":1,"paidAmount":6,"totalAmount":6,"productUnitPrice":6,"serverId":"s1",)"
    R"("roleId":"10001","roleName":"Aria","roleLevel":"3","roleVipLevel":"0","zoneId":"z1",)"
    R"("gameTradeNo":"G-1","gameCallbackUrl":"https://game.example/deliver"})";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: vesk-purchase-child buy|recover APP_FOLDER RECORDS_DIR STORE_KEY "
                         "SYSTEM_VERSION\n");
    return 2;
  }
  const std::string mode = argv[1];
  const std::string folder = argv[2];
  VeskPlatform::Bundle::setMainBundlePath(folder + "/Game.app");
  VeskPlatform::AppContainer::setRoot(folder + "/root");
  auto facts = VeskPlatform::Device::current();
  facts.systemVersion = argv[5];
  VeskPlatform::Device::setOverride(facts);

  VeskPlatform::StoreKit::Store::Settings store;
  store.recordsDirectory = argv[3];
  store.signingKeyPath = argv[4];
  store.storefront = "CHN";
  VeskPlatform::StoreKit::Store::shared().configure(store);

  auto delegate = std::make_shared<PrintingDelegate>();
  auto& queue = VeskPlatform::MainQueue::shared();
  VeskAPI::DaduDID::shared().sdkInitialize(delegate);
  if (!queue.runUntil([&] { return delegate->initialised || delegate->initFailed; },
                      std::chrono::seconds(20)) ||
      !delegate->initialised) {
    return 3;
  }

  int status = 0;
  if (mode == "buy") {
    VeskAPI::DaduDID::shared().pay(kOrder);
    status = queue.runUntil([&] { return delegate->payEnded; }, std::chrono::seconds(60)) ? 0 : 4;
  } else {
    // Recovering: the store hands the kept transactions to the SDK as it starts; done when every
    // one of them has been verified and finished.
    const bool done = queue.runUntil(
        [&] { return VeskPlatform::StoreKit::Store::shared().unfinishedTransactions().empty(); },
        std::chrono::seconds(60));
    std::printf("unfinished %zu\n",
                VeskPlatform::StoreKit::Store::shared().unfinishedTransactions().size());
    status = done ? 0 : 5;
  }
  VeskPlatform::StoreKit::Store::shared().shutdown();
  return status;
}
