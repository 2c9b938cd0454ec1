#pragma once

// What the attribution-module tests share: a China game started against the server emulator with
// the partner settings a test serves, a store that sells one product, the game's purchase through
// the facade, and the calls each kit stand-in received. Public headers only: the program links the
// shared core and the real plug-ins.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VeskAPI/DaduDID.h"
#include "VeskEmulator/Emulator.h"
#include "core/LogTestSupport.h"
#include "facade/LogLines.h"
#include "modules/ReturningPlayer.h"
#include "platform/foundation/MainQueue.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/kits/CarrierLoginKit.h"
#include "platform/kits/KitCallLog.h"
#include "platform/storekit/Store.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "support/TestApp.h"
#include "support/listener/OwnProcess.h"
#include "testing/VeskDevKeys.h"

namespace VeskTesting {

// A game delegate that writes down every callback by name ("initSuccess", "paySuccess", ...).
// Callbacks may arrive on any thread.
class CallbackNames : public NullDelegate {
 public:
  void onInitNotifierSuccess() override { add("initSuccess"); }
  void onInitNotifierFailureWithResult(const std::string&) override { add("initFailure"); }
  void onAccountLoginSuccess() override { add("loginSuccess"); }
  void onPaySuccessWithResult(const std::string&) override { add("paySuccess"); }
  void onPayFailureWithResult(const std::string&) override { add("payFailure"); }
  void onPayCancelWithResult(const std::string&) override { add("payCancel"); }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::size_t count(const std::string& name) const {
    const auto all = calls();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), name));
  }

 private:
  void add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A fresh China game per test whose "DaduDIDServerUrl" is the server emulator, the SDK's log lines
// captured, the analytics, carrier-kit and HUD stand-ins and the kit call log emptied. The game
// starts once per process and binds its modules at first use, and this program links the shared
// core, whose start-up state no test can put back: each test runs in a process of its own.
class TrackingModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
    emulator.start();
    auto info = TestApp::defaultInfo();
    info["DaduDIDServerUrl"] = emulator.baseUrl();
    app = std::make_unique<TestApp>(info);
    logs = std::make_unique<LogLines>();
    VeskPlatform::ProgressHUDTesting::reset();
    VeskPlatform::AnalyticsKit::reset();
    VeskPlatform::CarrierLoginKit::shared().reset();
    VeskPlatform::KitCallLog::reset();
  }
  void TearDown() override {
    if (storeStarted_) VeskPlatform::StoreKit::Store::shared().shutdown();
    const auto rejections = emulator.rejections();
    EXPECT_TRUE(rejections.empty()) << rejections.front().path << ": " << rejections.front().reason;
    emulator.stop();
  }

  // Runs the main queue until `done` holds (real time bounds the loopback exchanges).
  template <class Predicate>
  bool runUntil(Predicate done) {
    return VeskPlatform::MainQueue::shared().runUntil(done, std::chrono::seconds(60));
  }
  bool logged(const std::string& text) const { return !logs->containing(text).empty(); }

  // Serves `channelConfig` (the partner settings of the remote configuration) and starts the
  // China flavour through the facade.
  void startChina(const nlohmann::json& channelConfig,
                  const nlohmann::json& appConfig = nlohmann::json::object()) {
    VeskEmulator::AppSettings settings;
    settings.channelConfig = channelConfig;
    settings.appConfig = appConfig;
    emulator.addApp(settings);
    // A returning player, so that a purchase can log in first (the server takes orders from
    // signed-in players only).
    ASSERT_TRUE(keepReturningPlayer(emulator, kPlayer));
    VeskAPI::DaduDID::shared().sdkInitialize(delegate);
    ASSERT_TRUE(runUntil([&] { return !delegate->calls().empty(); }));
    ASSERT_EQ(delegate->calls(), std::vector<std::string>{"initSuccess"});
    // The start-up's last steps answer later: the carrier kit and the Passport configuration.
    ASSERT_TRUE(runUntil([&] { return logged("Get passport config ") && logged("预取号"); }));
  }
  // The analytics distinct id the start-up hands to the modules: the SDK's analytics instance's.
  static std::string distinctId() {
    const auto instance = VeskPlatform::AnalyticsKit::instance("vesk_sdk");
    return instance ? instance->distinctId() : "";
  }

  // The game buys "gem.60" with `order` (members over a complete order) through the facade, the
  // returning player logged in first; the store charges it and the server verifies it. Gives the
  // server's trade number.
  std::string buy(const nlohmann::json& order = nlohmann::json::object()) {
    if (!storeStarted_) startStore();
    if (!signedIn_) {
      signedIn_ = logInReturningPlayer(std::make_shared<VeskPlatform::UIViewController>(),
                                       [&] { return delegate->count("loginSuccess") > 0; });
      EXPECT_TRUE(signedIn_) << "no login";
    }
    nlohmann::json full = {
        {"productId", "gem.60"}, {"productName", "60 Gems"}, {"productDesc", "gems"},
        {"paidAmount", 6},       {"productQuantity", 1},     {"totalAmount", 6},
        {"productUnitPrice", 6}, {"serverId", "s1"},         {"roleId", "r1"},
        {"gameTradeNo", "G-1"},  {"gameCallbackUrl", ""},    {"zoneId", "z1"},
        {"roleName", "Hero"},    {"roleLevel", "10"},        {"roleVipLevel", "2"}};
    full.update(order);
    const std::size_t before = paySuccesses();
    VeskAPI::DaduDID::shared().pay(full.dump());
    EXPECT_TRUE(runUntil([&] { return paySuccesses() > before; })) << "no pay success";
    const auto orders = emulator.orders();
    return orders.empty() ? "" : orders.back().value("tradeNo", "");
  }

  // The calls one kit received, each as {"call", "args"}.
  static std::vector<nlohmann::json> kitCalls(const std::string& kit) {
    std::vector<nlohmann::json> out;
    for (const auto& line : VeskPlatform::KitCallLog::calls(kit)) {
      out.push_back({{"call", line["call"]}, {"args", line["args"]}});
    }
    return out;
  }
  // The calls `kit` received since the previous look through this function.
  std::vector<nlohmann::json> newKitCalls(const std::string& kit) {
    auto all = kitCalls(kit);
    std::size_t& seen = seen_[kit];
    std::vector<nlohmann::json> out(all.begin() + static_cast<long>(std::min(seen, all.size())),
                                    all.end());
    seen = all.size();
    return out;
  }
  static std::vector<std::string> kitCallNames(const std::string& kit) {
    return VeskPlatform::KitCallLog::callNames(kit);
  }
  // The tracking logger's lines that contain `text`.
  std::vector<std::string> trackingLines(const std::string& text) const {
    std::vector<std::string> out;
    for (const auto& line : logs->containing(text)) {
      if (line.find("label=DaduDID.Tracking") != std::string::npos) out.push_back(line);
    }
    return out;
  }

  VeskEmulator::Emulator emulator;
  std::unique_ptr<TestApp> app;
  std::unique_ptr<LogLines> logs;
  std::shared_ptr<CallbackNames> delegate = std::make_shared<CallbackNames>();

 private:
  void startStore() {
    app->writeBundleFile("StoreCatalogue.json",
                         R"({"products":[{"id":"gem.60","name":"60 Gems","description":"gems",)"
                         R"("price":"6.00","currency":"CNY","storefronts":["CHN"]}]})");
    const std::string records = app->folder() + "/store-records";
    std::filesystem::create_directories(records);
    emulator.setStoreRecords(records);
    VeskPlatform::StoreKit::Store::Settings store;
    store.storefront = "CHN";
    store.signingKeyPath = kDevStorePrivateKeyPath;
    store.recordsDirectory = records;
    VeskPlatform::StoreKit::Store::shared().configure(store);
    storeStarted_ = true;
  }
  std::size_t paySuccesses() const { return delegate->count("paySuccess"); }

  static constexpr const char* kPlayer = "13800138000";
  bool storeStarted_ = false;
  bool signedIn_ = false;
  std::map<std::string, std::size_t> seen_;
};

}  // namespace VeskTesting
