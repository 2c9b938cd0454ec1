// A whole game on the Vesk SDK, Global flavour: a guest login, one purchase and its grant.
//   vesk-minimal-game --server http://127.0.0.1:8080/ --store-records DIR [--app DIR]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "VeskAPI/VeskAPI.h"
#include "VeskPlatform/foundation/AppContainer.h"
#include "VeskPlatform/foundation/Bundle.h"
#include "VeskPlatform/foundation/MainQueue.h"
#include "VeskPlatform/storekit/Store.h"
#include "VeskPlatform/uikit/UIApplication.h"

namespace fs = std::filesystem;

// The header has no defaults: the game answers the callbacks it uses, the others do nothing.
struct Game : VeskAPI::DaduDIDCallBackDelegate {
  fs::path grants;                // where the grants are kept
  std::set<std::string> granted;  // the store's transaction ids granted (a real game loads them)
  bool started = false, loggedIn = false, paid = false;
  void onInitNotifierSuccess() override { started = true; }
  void onAccountLoginSuccess() override { loggedIn = true; }
  void onPaySuccessWithResult(const std::string& result) override {
    std::printf("paid %s\n", result.c_str());
    auto r = nlohmann::json::parse(result, nullptr, false);
    std::string id = r.is_object() ? r["product"].value("transactionId", "") : "";
    // Grant once per transaction, kept before returning: the transaction is finished then.
    if (!id.empty() && granted.insert(id).second)
      std::ofstream(grants, std::ios::app) << id << "\n";
    paid = true;
  }
  void onPayFailureWithResult(const std::string& r) override {
    std::printf("failed %s\n", r.c_str());
    paid = true;
  }
  void onPayCancelWithResult(const std::string&) override { paid = true; }
  // clang-format off
  void onInitNotifierFailureWithResult(const std::string&) override {}
  void onAccountLoginCancel() override {} void onAccountLoginFailureWithResult(const std::string&) override {}
  void onAccountBindSuccess() override {} void onAccountBindCancel() override {}
  void onAccountBindFailureWithResult(const std::string&) override {} void onAccountLogoutSuccess() override {}
  void onAccountLogoutCancel() override {} void onAccountLogoutFailureWithResult(const std::string&) override {}
  void onAccountDeleteSuccess() override {} void onAccountDeleteFailureWithResult(const std::string&) override {}
  void onSocialShareSuccess() override {} void onSocialShareCancel() override {}
  void onSocialShareFailureWithResult(const std::string&) override {} void onAccountKickedOutWithResult(bool) override {}
  // clang-format on
};

int main(int argc, char** argv) {
  std::map<std::string, std::string> flags{{"--app", "/tmp/minimal-game"}};
  for (int i = 1; i + 1 < argc; i += 2) flags[argv[i]] = argv[i + 1];
  const fs::path app = flags["--app"], bundle = app / "Game.app";  // the folders, before the SDK
  fs::create_directories(bundle);
  std::ofstream(bundle / "Info.plist") << R"(<plist><dict>
    <key>CFBundleIdentifier</key><string>com.example.minimal</string>
    <key>DaduDIDRegion</key><string>oversea</string></dict></plist>)";
  std::ofstream(bundle / "dadudid_config.json")
      << R"({"project": {"sdk_host_domain": ")" << flags["--server"] << R"(",
    "sdk_app_id": "1001", "sdk_app_key": "appkey-1001", "sdk_plan_id": "7"}})";
  std::ofstream(bundle / "StoreCatalogue.json") << R"({"products": [{"id": "gold_60",
    "name": "60 Gold", "description": "", "price": "0.99", "currency": "USD", "storefronts": ["USA"]}]})";
  VeskPlatform::Bundle::setMainBundlePath(bundle.string());
  VeskPlatform::AppContainer::setRoot((app / "root").string());

  VeskPlatform::StoreKit::Store::Settings store;
  store.storefront = "USA";               // where the catalogue sells (the default is "CHN")
  store.signingKeyPath = VESK_STORE_KEY;  // VeskAPI_DEV_STORE_KEY of the installed package
  store.recordsDirectory = flags["--store-records"];  // where the servers verify purchases
  VeskPlatform::StoreKit::Store::shared().configure(store);

  auto game = std::make_shared<Game>();
  game->grants = app / "granted.txt";
  auto pump = [](auto done) {  // the game's frames: the main queue's ready work, for 20 s at most
    for (int frame = 0; frame < 2000 && !done(); ++frame) {
      VeskPlatform::MainQueue::shared().runUntilIdle();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  };
  auto& sdk = VeskAPI::DaduDID::shared();
  sdk.sdkInitialize(VeskAPI::DaduDIDOptions(), game);
  sdk.application(VeskPlatform::UIApplication::shared(), std::nullopt);
  bool ok = pump([&] { return game->started; });
  sdk.accountLogin(R"({"accountType":"1"})", nullptr);  // a guest
  ok = ok && pump([&] { return game->loggedIn; });
  sdk.pay(R"({"goods_id":"gold_60","cp_order_id":"M-1"})");
  ok = ok && pump([&] { return game->paid; }) && !game->granted.empty();
  VeskPlatform::StoreKit::Store::shared().shutdown();
  return ok ? 0 : 1;
}
