// Purchases end to end: the game's pay call through the facade, the pay service, the real store
// driver of each interface and the simulated store, verified by the server emulator against the
// store's signed records. Each flavour with each store interface.
#include <chrono>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/CHAccountService.h"
#include "VeskAPI/DaduDID.h"
#include "VeskAPI/DaduDIDOptions.h"
#include "VeskEmulator/Emulator.h"
#include "facade/FacadeTestSupport.h"
#include "facade/LogLines.h"
#include "payment/PayTestSupport.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/MainQueue.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/kits/CarrierLoginKit.h"
#include "platform/kits/CrashReporter.h"
#include "platform/storekit/Store.h"
#include "platform/storekit/StoreScripting.h"
#include "platform/storekit/TaskPool.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "support/TestApp.h"
#include "testing/VeskDevKeys.h"

using namespace VeskAPI;
using namespace VeskTesting;
using nlohmann::json;
using VeskPlatform::MainQueue;
using VeskPlatform::StoreKit::PurchaseScript;
using VeskPlatform::StoreKit::Store;

namespace {

PurchaseScript script(PurchaseScript::Kind kind) {
  PurchaseScript s;
  s.kind = kind;
  return s;
}

enum class Flavour { china, global };

const json kChinaOrder = {
    {"productId", "gold_60"}, {"productName", "60 Gold"}, {"productDesc", "gold"},
    {"productQuantity", 1},   {"paidAmount", 6},          {"totalAmount", 6},
    {"productUnitPrice", 6},  {"serverId", "s1"},         {"roleId", "r1"},
    {"gameTradeNo", "G-1"},   {"gameCallbackUrl", ""},    {"zoneId", "z1"},
    {"roleName", "Hero"},     {"roleLevel", "10"},        {"roleVipLevel", "2"}};
const json kGlobalOrder = {{"goods_id", "gold_60"}, {"cp_order_id", "CP-1"}, {"orderId", "O-1"}};

// (flavour, system version: 15.4 buys through the transaction observer, 17.2 asynchronously)
class StorePurchase : public ::testing::TestWithParam<std::tuple<Flavour, std::string>> {
 protected:
  Flavour flavour() const { return std::get<0>(GetParam()); }
  bool china() const { return flavour() == Flavour::china; }
  bool asynchronous() const { return std::get<1>(GetParam()) != "15.4"; }

  void SetUp() override {
    VeskEmulator::AppSettings settings;
    settings.channelConfig = {{"enable_storekit2", "true"}};
    emulator.addApp(settings);
    emulator.start();
    auto info = china() ? TestApp::defaultInfo() : globalInfo();
    info["DaduDIDServerUrl"] = emulator.baseUrl();
    app = std::make_unique<TestApp>(info);
    if (!china()) {
      auto config = globalConfigFile();
      config["project"]["sdk_host_domain"] = emulator.baseUrl();
      app->writeBundleFile("dadudid_config.json", config.dump());
    }
    app->writeBundleFile("StoreCatalogue.json",
                         R"({"products":[{"id":"gold_60","name":"60 Gold","price":"6.00",)"
                         R"("currency":"CNY"}]})");
    records = app->folder() + "/store-records";
    emulator.setStoreRecords(records);
    auto facts = VeskPlatform::Device::current();
    facts.systemVersion = std::get<1>(GetParam());
    VeskPlatform::Device::setOverride(facts);
    Store::Settings store;
    store.signingKeyPath = kDevStorePrivateKeyPath;
    store.recordsDirectory = records;
    Store::shared().configure(store);
    logs = std::make_unique<LogLines>();
    VeskPlatform::ProgressHUDTesting::reset();
    VeskPlatform::AnalyticsKit::reset();
    VeskPlatform::CrashReporter::reset();
    VeskPlatform::CarrierLoginKit::shared().reset();
  }
  void TearDown() override {
    Store::shared().shutdown();
    VeskPlatform::TaskPool::shutdown();
    emulator.stop();
    setSdkDelegate(nullptr);
  }

  template <class Predicate>
  bool runUntil(Predicate done) {
    return MainQueue::shared().runUntil(done, std::chrono::seconds(60));
  }
  bool logged(const std::string& text) const { return !logs->containing(text).empty(); }

  // Starts the flavour with a logged-in player.
  void startLoggedIn() {
    if (china()) {
      DaduDID::shared().sdkInitialize(recorder);
      ASSERT_TRUE(runUntil([&] { return !recorder->calls().empty(); }));
      ASSERT_TRUE(runUntil([&] { return logged("Get passport config ") && logged("预取号"); }));
      // The server takes orders from signed-in players only: a Passport player with the login
      // token Passport issued and the id the session check gives ("u" + the account's uid).
      VeskEmulator::PassportAccount player;
      player.passportId = player.phone = "13800138000";
      player.uid = "1";
      emulator.addAccount(player);
      loginToken = emulator.tokenFor(player.passportId).value_or("");
      const auto& user = CHAccountService::shared().currentUser();
      user->setQjUid("u1");
      user->setToken(loginToken);
      user->setCpUid("cp-1");
    } else {
      DaduDID::shared().sdkInitialize(DaduDIDOptions(), recorder);
      ASSERT_TRUE(runUntil([&] { return !recorder->calls().empty(); }));
      DaduDID::shared().accountLogin(R"({"accountType":"1"})", nullptr);
      ASSERT_TRUE(runUntil([&] { return recorder->calls().size() == 2; }));
    }
    ASSERT_EQ(recorder->calls()[0].name, "initSuccess");
  }
  void pay() { DaduDID::shared().pay((china() ? kChinaOrder : kGlobalOrder).dump()); }
  std::vector<PayRecorder::Call> payCalls() const { return recorder->payCalls(); }
  bool waitForPayCall() {
    return runUntil([&] { return !payCalls().empty(); });
  }
  std::string verifyPath() const {
    return china() ? "/pay-notify/" : "/pchannel/order/channel_pay/";
  }

  VeskEmulator::Emulator emulator;
  std::string loginToken;  // of the signed-in China player
  std::unique_ptr<TestApp> app;
  std::unique_ptr<LogLines> logs;
  std::shared_ptr<PayRecorder> recorder = std::make_shared<PayRecorder>();
  std::string records;
};

TEST_P(StorePurchase, ThePurchaseIsFinishedOnlyAfterTheServerCreditedIt) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  VeskEmulator::Fault refuse;  // the first verification is refused; a retry 3 s later passes
  refuse.serverCode = "9";
  emulator.injectFault(verifyPath(), refuse);
  pay();
  ASSERT_TRUE(runUntil([&] { return emulator.requests(verifyPath()).size() == 1; }));
  ASSERT_EQ(Store::shared().unfinishedTransactions().size(), 1u);
  EXPECT_TRUE(payCalls().empty());

  ASSERT_TRUE(advanceUntil([&] { return !payCalls().empty(); }));
  EXPECT_EQ(payCalls()[0].name, "paySuccess");
  EXPECT_TRUE(payCalls()[0].onMainThread);
  ASSERT_TRUE(runUntil([&] {
    Store::shared().waitUntilIdle(std::chrono::milliseconds(100));
    return Store::shared().unfinishedTransactions().empty();
  }));
  const auto charged = Store::shared().chargedTransactions();
  ASSERT_EQ(charged.size(), 1u);
  const auto ledger = emulator.ledger();
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0]["transactionId"], std::to_string(charged[0].id));
  EXPECT_EQ(ledger[0]["flavour"], china() ? "china" : "global");
  EXPECT_TRUE(emulator.rejections().empty());
}

TEST_P(StorePurchase, ACancelledPurchaseChargesAndCreditsNothing) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  VeskPlatform::StoreKit::StoreScripting().scriptNextPurchase(
      script(PurchaseScript::Kind::cancelled));
  pay();
  ASSERT_TRUE(waitForPayCall());
  EXPECT_EQ(payCalls()[0].name, "payCancel");
  EXPECT_TRUE(Store::shared().chargedTransactions().empty());
  EXPECT_TRUE(emulator.ledger().empty());
}

TEST_P(StorePurchase, ADeferredPurchaseIsCreditedWhenApprovedLater) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  VeskPlatform::StoreKit::StoreScripting().scriptNextPurchase(
      script(PurchaseScript::Kind::deferred));
  pay();
  // The store driver has handed the payment to the store, which keeps it waiting.
  // Logged on a pool thread with the asynchronous interface: nothing wakes the main queue for it,
  // so the wait looks again every 50 ms.
  const auto handedOver = [&] {
    return logged("start add payment") || logged("start purchase...");
  };
  for (int i = 0; i < 200 && !handedOver(); ++i)
    MainQueue::shared().runUntil(handedOver, std::chrono::milliseconds(50));
  ASSERT_TRUE(handedOver());
  for (int i = 0; i < 3; ++i) {
    Store::shared().waitUntilIdle(std::chrono::milliseconds(500));
    MainQueue::shared().drain();
  }
  // The observer interface keeps the purchase waiting; the asynchronous one ends it as cancelled
  // for now, and the approval comes later as a charge of its own.
  const std::size_t ended = asynchronous() ? 1 : 0;
  ASSERT_EQ(payCalls().size(), ended);
  if (ended) {
    EXPECT_EQ(payCalls()[0].name, "payCancel");
  }

  VeskPlatform::StoreKit::StoreScripting().approveDeferred();
  ASSERT_TRUE(runUntil([&] { return payCalls().size() > ended; }));
  EXPECT_EQ(payCalls()[ended].name, "paySuccess");
  EXPECT_EQ(payCalls().size(), ended + 1);
  ASSERT_TRUE(runUntil([&] {
    Store::shared().waitUntilIdle(std::chrono::milliseconds(100));
    return Store::shared().unfinishedTransactions().empty();
  }));
  EXPECT_EQ(emulator.ledger().size(), 1u);
}

// A purchase waiting for approval that is declined still ends with one answer, and the next
// purchase goes through: no pay stays unanswered and nothing blocks later ones.
TEST_P(StorePurchase, ADeclinedPurchaseWaitingForApprovalEndsWithOneAnswer) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  VeskPlatform::StoreKit::StoreScripting().scriptNextPurchase(
      script(PurchaseScript::Kind::deferred));
  pay();
  const auto handedOver = [&] {
    return logged("start add payment") || logged("start purchase...");
  };
  for (int i = 0; i < 200 && !handedOver(); ++i)
    MainQueue::shared().runUntil(handedOver, std::chrono::milliseconds(50));
  ASSERT_TRUE(handedOver());
  VeskPlatform::StoreKit::StoreScripting().declineDeferred();
  ASSERT_TRUE(waitForPayCall());
  for (int i = 0; i < 3; ++i) {
    Store::shared().waitUntilIdle(std::chrono::milliseconds(200));
    MainQueue::shared().drain();
  }
  ASSERT_EQ(payCalls().size(), 1u);
  EXPECT_EQ(payCalls()[0].name, "payCancel");

  pay();
  ASSERT_TRUE(runUntil([&] { return payCalls().size() == 2; }));
  EXPECT_EQ(payCalls()[1].name, "paySuccess");
  EXPECT_EQ(emulator.ledger().size(), 1u);
  EXPECT_EQ(Store::shared().chargedTransactions().size(), 1u);
}

// The player's store country changes while the purchase runs. The China order stops a purchase
// from outside China (the server's default), so nothing is charged; the Global flow lets it go on.
TEST_P(StorePurchase, AStorefrontChangeStopsOnlyAChinaPurchase) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  PurchaseScript change = script(PurchaseScript::Kind::storefrontChange);
  change.newStorefront = "USA";
  VeskPlatform::StoreKit::StoreScripting().scriptNextPurchase(change);
  pay();
  ASSERT_TRUE(waitForPayCall());
  ASSERT_TRUE(runUntil([&] { return logged("AppID改变，拦截支付"); }));
  if (china()) {
    EXPECT_EQ(payCalls()[0].name, "payFailure");
    EXPECT_TRUE(Store::shared().chargedTransactions().empty());
    EXPECT_TRUE(emulator.ledger().empty());
  } else {
    EXPECT_EQ(payCalls()[0].name, "paySuccess");
    EXPECT_EQ(emulator.ledger().size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    FlavoursAndInterfaces, StorePurchase,
    ::testing::Combine(::testing::Values(Flavour::china, Flavour::global),
                       ::testing::Values(std::string("15.4"), std::string("17.2"))),
    [](const auto& info) {
      return std::string(std::get<0>(info.param) == Flavour::china ? "China" : "Global") +
             (std::get<1>(info.param) == "15.4" ? "Observer" : "Async");
    });

}  // namespace
