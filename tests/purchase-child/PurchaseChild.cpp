// A game process for the crash-safety test: it starts the flavour that the app folder's bundle
// names on an app folder that the test prepared (bundle, app root; China: with a logged-in
// player; Global: the guest logs in first), then either buys one product and keeps running until
// the test kills it, or recovers: runs until the store holds no unfinished transaction of the app.
//   vesk-purchase-child buy|recover APP_FOLDER RECORDS_DIR STORE_KEY SYSTEM_VERSION [global]
// Prints one line per delegate callback on standard output; exit status 0 when its job ended.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "VeskAPI/DaduDID.h"
#include "VeskAPI/DaduDIDOptions.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/MainQueue.h"
#include "platform/storekit/Store.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "support/NullDelegate.h"

namespace {

class PrintingDelegate : public VeskTesting::NullDelegate {
 public:
  bool initialised = false;
  bool initFailed = false;
  bool payEnded = false;
  bool loggedIn = false;
  bool loginFailed = false;

  void onInitNotifierSuccess() override { initialised = print("initSuccess"); }
  void onInitNotifierFailureWithResult(const std::string& r) override {
    initFailed = print("initFailure " + r);
  }
  void onAccountLoginSuccess() override { loggedIn = print("loginSuccess"); }
  void onAccountLoginFailureWithResult(const std::string& r) override {
    loginFailed = print("loginFailure " + r);
  }
  void onPaySuccessWithResult(const std::string& r) override {
    payEnded = print("paySuccess " + r);
  }
  void onPayFailureWithResult(const std::string& r) override {
    payEnded = print("payFailure " + r);
  }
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
constexpr const char* kGlobalOrder =
    R"({"goods_id":"gold_60","cp_order_id":"CP-1","orderId":"O-1"})";

}  // namespace

// The game's window has the platform layer load its fonts, and the system's fontconfig loses a few
// hundred bytes once per process while it reads its configuration. The leak checker of the
// sanitizer builds reads its suppressions from the executable itself.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
  if (argc != 6 && !(argc == 7 && std::string(argv[6]) == "global")) {
    std::fprintf(stderr,
                 "usage: vesk-purchase-child buy|recover APP_FOLDER RECORDS_DIR STORE_KEY "
                 "SYSTEM_VERSION [global]\n");
    return 2;
  }
  const bool global = argc == 7;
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

  // The game's window with its own screen, made key at launch: the China login shows its greeting
  // banner over it.
  auto gameScreen = std::make_shared<VeskPlatform::UIViewController>();
  auto window = std::make_shared<VeskPlatform::UIWindow>(gameScreen);
  window->makeKeyAndVisible();
  auto delegate = std::make_shared<PrintingDelegate>();
  auto& queue = VeskPlatform::MainQueue::shared();
  if (global) {
    VeskAPI::DaduDID::shared().sdkInitialize(VeskAPI::DaduDIDOptions(), delegate);
  } else {
    VeskAPI::DaduDID::shared().sdkInitialize(delegate);
  }
  if (!queue.runUntil([&] { return delegate->initialised || delegate->initFailed; },
                      std::chrono::seconds(20)) ||
      !delegate->initialised) {
    return 3;
  }
  {
    // The server takes orders from signed-in players only. Global: the guest of this device, the
    // same player in every run on the app folder; China: the returning player whose login token
    // the SDK kept logs in by token.
    VeskAPI::DaduDID::shared().accountLogin(global ? R"({"accountType":"1"})" : "{}", gameScreen);
    if (!queue.runUntil([&] { return delegate->loggedIn || delegate->loginFailed; },
                        std::chrono::seconds(20)) ||
        !delegate->loggedIn) {
      return 6;
    }
  }

  int status = 0;
  if (mode == "buy") {
    VeskAPI::DaduDID::shared().pay(global ? kGlobalOrder : kOrder);
    status = queue.runUntil([&] { return delegate->payEnded; }, std::chrono::seconds(60)) ? 0 : 4;
  } else {
    // Recovering: the store hands the kept transactions to the SDK as it starts; done when every
    // one of them has been verified and finished. A transaction kept by a game killed before the
    // store wrote its signed record is one no server can credit: the China server's final refusal
    // finishes it, the Global check keeps refusing it, so in the Global flavour it may stay.
    const std::string records = argv[3];
    const auto settled = [&] {
      for (const auto& t : VeskPlatform::StoreKit::Store::shared().unfinishedTransactions()) {
        if (!global || std::ifstream(records + "/" + std::to_string(t.id) + ".json")) return false;
      }
      return true;
    };
    // The store finishes a transaction on a thread of its own and posts nothing to the main queue
    // then: the store is looked at again at least every 100 ms, not only when work arrives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      done = queue.runUntil(settled, std::chrono::milliseconds(100));
    }
    std::printf("unfinished %zu\n",
                VeskPlatform::StoreKit::Store::shared().unfinishedTransactions().size());
    status = done ? 0 : 5;
  }
  VeskPlatform::StoreKit::Store::shared().shutdown();
  return status;
}
