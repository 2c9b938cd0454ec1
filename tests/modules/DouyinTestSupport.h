#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VeskAPI/DaduDID.h"
#include "facade/ChinaTestSupport.h"
#include "modules/ReturningPlayer.h"
#include "payment/PayTestSupport.h"
#include "platform/foundation/MainQueue.h"
#include "platform/kits/KitCallLog.h"
#include "platform/kits/OSDKKit.h"
#include "platform/kits/TrackingPermission.h"
#include "platform/kits/UnionPlatformKit.h"
#include "platform/storekit/Store.h"
#include "platform/storekit/StoreScripting.h"
#include "support/TestApp.h"
#include "support/listener/OwnProcess.h"
#include "testing/VeskDevKeys.h"

namespace VeskTesting {

// The China session of ChinaTest for the Douyin modules: the kit stand-ins fresh and a simulated
// store that sells "gem.60" and signs what it charges (the emulator verifies against it). The game
// starts once per process, and this program links the shared core, whose start-up state no test
// can put back: each test runs in a process of its own.
class DouyinSessionTest : public ChinaTest {
 protected:
  static constexpr const char* kProduct = "gem.60";
  static constexpr const char* kPlayer = "13800138000";

  void SetUp() override {
    VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
    ChinaTest::SetUp();
    storeRecords = app->folder() + "/store-records";
    emulator.setStoreRecords(storeRecords);
    VeskPlatform::UnionPlatformKit::shared().reset();
    VeskPlatform::OSDKKit::shared().reset();
    VeskPlatform::TrackingPermission::reset();
    VeskPlatform::KitCallLog::reset();
    const nlohmann::json catalogue = {{"products",
                                       {{{"id", kProduct},
                                         {"name", "60 Gems"},
                                         {"description", "A handful of gems"},
                                         {"price", "6.99"},
                                         {"currency", "CNY"}}}}};
    app->writeBundleFile("StoreCatalogue.json", catalogue.dump());
    VeskPlatform::StoreKit::Store::Settings store;
    store.signingKeyPath = kDevStorePrivateKeyPath;
    store.recordsDirectory = storeRecords;
    VeskPlatform::StoreKit::Store::shared().configure(store);
  }
  void TearDown() override {
    VeskPlatform::StoreKit::Store::shared().shutdown();
    VeskPlatform::MainQueue::shared().drain();
    ChinaTest::TearDown();
  }

  // Puts a server in front of the emulator that sets each created order's Douyin tracking switch
  // to `orderTracking` (before the SDK starts). Only where needed: closing it waits for the
  // connections the SDK keeps open.
  void switchOrderTracking() {
    forwarder = std::make_unique<ForwardingServer>(emulator.port());
    forwarder->rewrite("/pay/create-order", [this](nlohmann::json& reply) {
      if (reply.contains("data") && reply["data"].is_object())
        reply["data"]["douyinUopTrack"] = orderTracking.load();
    });
    auto info = TestApp::defaultInfo();
    info["DaduDIDServerUrl"] = forwarder->baseUrl();
    app->writeInfo(info);
  }

  // Serves the default app with these members merged over its "appConfig" and "channelConfig".
  void serveConfiguration(const nlohmann::json& appConfig,
                          const nlohmann::json& channelConfig = nlohmann::json::object()) {
    VeskEmulator::AppSettings settings;
    settings.appConfig = appConfig;
    settings.channelConfig = channelConfig;
    emulator.addApp(settings);
  }
  // A returning player: an account at Passport whose login token the app kept at an earlier login.
  void keepPlayerToken() { ASSERT_TRUE(keepReturningPlayer(emulator, kPlayer)); }
  // The kept player logs in through the facade (the server takes orders from signed-in players
  // only). Gives the game-side user id the session check gave.
  std::string signIn() {
    const auto root = std::make_shared<VeskPlatform::UIViewController>();
    const std::size_t before = delegate->calls().size();
    EXPECT_TRUE(logInReturningPlayer(root, [&] { return delegate->calls().size() > before; }));
    EXPECT_EQ(delegate->calls().back(), "loginSuccess");
    return "cp" + emulator.account(kPlayer).value().uid;
  }

  // Pays `order` through the facade and plays the purchase to its end: the game's pay callback.
  // `script` decides what the store does with the purchase.
  void pay(const nlohmann::json& order,
           VeskPlatform::StoreKit::PurchaseScript::Kind script =
               VeskPlatform::StoreKit::PurchaseScript::Kind::purchased) {
    VeskPlatform::StoreKit::PurchaseScript next;
    next.kind = script;
    VeskPlatform::StoreKit::StoreScripting().scriptNextPurchase(next);
    const std::size_t before = delegate->calls().size();
    VeskAPI::DaduDID::shared().pay(order.dump());
    ASSERT_TRUE(advanceUntil([&] { return delegate->calls().size() > before; }))
        << "no pay callback";
  }

  // Answers the next order creation as created, with the trade number `tradeNo` and orders marked
  // for tracking, whatever the server makes of the order: for orders the server refuses (a
  // negative amount) that a module must cope with all the same.
  void acceptNextOrder(const std::string& tradeNo) {
    VeskEmulator::Fault accepted;
    accepted.replyMembers = {
        {"code", "0"},
        {"msg", ""},
        {"data",
         {{"tradeNo", tradeNo},
          {"customInfo", R"({"disableNonChnRegionPayment":true})"},
          {"douyinUopTrack", true}}}};
    emulator.injectFault("/pay/create-order/", accepted);
  }

  // The server's order id in the game's last pay callback.
  std::string paidOrderId() const {
    const std::string call = delegate->calls().back();
    const auto result = nlohmann::json::parse(call.substr(call.find(' ') + 1));
    return result["order"]["orderId"].get<std::string>();
  }

  // The calls the kit `kit` received, as recorded.
  static std::vector<nlohmann::json> kitCalls(const std::string& kit, const std::string& call) {
    std::vector<nlohmann::json> out;
    for (const auto& record : VeskPlatform::KitCallLog::calls(kit)) {
      if (record["call"] == call) out.push_back(record["args"]);
    }
    return out;
  }

  std::atomic<bool> orderTracking{true};
  std::unique_ptr<ForwardingServer> forwarder;
  std::string storeRecords;
};

// A China order of `kProduct` with these amounts.
inline nlohmann::json chinaOrder(double totalAmount, double paidAmount,
                                 const std::string& gameTradeNo = "G-1") {
  return {{"productId", "gem.60"},    {"productName", "60 Gems"},   {"productDesc", "gems"},
          {"productUnit", "个"},      {"productQuantity", 2},       {"totalAmount", totalAmount},
          {"paidAmount", paidAmount}, {"productUnitPrice", 3.5},    {"serverId", "s1"},
          {"roleId", "r1"},           {"gameTradeNo", gameTradeNo}, {"gameCallbackUrl", ""},
          {"zoneId", "z1"},           {"roleName", "Hero"},         {"roleLevel", "10"},
          {"roleVipLevel", "2"}};
}

}  // namespace VeskTesting
