// The China purchase flow through the facade against the server emulator, with a scripted store
// driver playing the store: order creation, verification with its re-verifications, finishing,
// store failures, store-country changes, transactions of no running purchase, and the outcome the
// game receives with its events and analytics steps.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/CHAccountService.h"
#include "China/CHPayServiceV2.h"
#include "China/VeskViewController.h"
#include "Global/GBPayService.h"
#include "ThirdParty/Apple/IAP/StoreDriverChoice.h"
#include "ThirdParty/Apple/IAP/StoreDrivers.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/DaduDID.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/VeskHUD.h"
#include "VeskEmulator/Emulator.h"
#include "facade/LogLines.h"
#include "payment/FakeStoreDriver.h"
#include "payment/PayTestSupport.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/ManualClock.h"
#include "platform/kits/CarrierLoginKit.h"
#include "platform/kits/CrashReporter.h"
#include "platform/network/HTTPSessionTesting.h"
#include "platform/storekit/Store.h"
#include "platform/storekit/TaskPool.h"
#include "platform/uikit/ProgressHUD.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/webkit/ScriptedWebEngine.h"
#include "support/ChildProcess.h"
#include "support/StoreRecords.h"
#include "support/TestApp.h"
#include "testing/VeskDevKeys.h"

using namespace VeskAPI;
using namespace VeskTesting;
using nlohmann::json;
using ::testing::HasSubstr;
using Strings = std::vector<std::string>;
using VeskPlatform::MainQueue;
using Origin = StoreReportContext::Origin;

namespace {

const json kOrder = {{"productId", "gem.60"}, {"productName", "60 Gems"}, {"productDesc", "gems"},
                     {"paidAmount", 0.53},    {"productQuantity", 1},     {"totalAmount", 6.99},
                     {"productUnitPrice", 6}, {"serverId", "s1"},         {"roleId", "r1"},
                     {"gameTradeNo", "G-1"},  {"gameCallbackUrl", ""},    {"zoneId", "z1"},
                     {"roleName", "Hero"},    {"roleLevel", "10"},        {"roleVipLevel", "2"}};

StoreReportContext report(const std::string& transactionId, const std::string& productId,
                          Origin origin = Origin::purchase, const std::string& token = "") {
  StoreReportContext context;
  context.origin = origin;
  context.transactionId = transactionId;
  context.productId = productId;
  context.accountToken = token;
  return context;
}

// Runs `work` on a thread of its own, as the asynchronous store interface reports.
template <class Work>
void fromStoreThread(Work work) {
  std::thread(work).join();
}

// The game's side as PayRecorder keeps it and, at each pay callback, what the game could see then:
// the transactions the store had finished and whether the purchase still ran. Given an order, the
// game pays it from its next pay callback, as a game that offers the next pack at once does.
class GameRecorder : public PayRecorder {
 public:
  struct Heard {
    std::string name;
    std::vector<std::string> finished;  // by the store when the game heard it
    bool purchasing = false;            // whether the pay service still ran a purchase then
  };

  void onPaySuccessWithResult(const std::string& r) override {
    hear("paySuccess");
    PayRecorder::onPaySuccessWithResult(r);
  }
  void onPayFailureWithResult(const std::string& r) override {
    hear("payFailure");
    PayRecorder::onPayFailureWithResult(r);
  }
  void onPayCancelWithResult(const std::string& r) override {
    hear("payCancel");
    PayRecorder::onPayCancelWithResult(r);
  }

  std::vector<Heard> heard() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heard_;
  }
  // Main thread.
  void payFromNextCallback(const json& order) { payFromCallback_ = order; }

 private:
  void hear(const std::string& name) {
    const auto driver = FakeStoreDriver::current();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      heard_.push_back({name, driver ? driver->finished() : std::vector<std::string>{},
                        CHPayServiceV2::shared().isPurchasing()});
    }
    if (payFromCallback_) {
      const json order = *payFromCallback_;
      payFromCallback_.reset();
      DaduDID::shared().pay(order.dump());
    }
  }

  mutable std::mutex mutex_;
  std::vector<Heard> heard_;
  std::optional<json> payFromCallback_;
};

class ChinaPay : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeStoreDriver::install();
    emulator.start();
    forwarder = std::make_unique<ForwardingServer>(emulator.port());
    auto info = TestApp::defaultInfo();
    info["DaduDIDServerUrl"] = forwarder->baseUrl();
    app = std::make_unique<TestApp>(info);
    storeRecords = app->folder() + "/store-records";
    emulator.setStoreRecords(storeRecords);
    logs = std::make_unique<LogLines>();
    VeskPlatform::ProgressHUDTesting::reset();
    VeskPlatform::AnalyticsKit::reset();
    VeskPlatform::CrashReporter::reset();
    VeskPlatform::CarrierLoginKit::shared().reset();
  }
  void TearDown() override {
    const auto rejections = emulator.rejections();
    EXPECT_TRUE(rejections.empty()) << rejections.front().path << ": " << rejections.front().reason;
    // The pay service is the process's: a purchase the store is still buying ends as the
    // player's cancel and one being verified runs to its end, so that a later test of the process
    // finds none under way (which would ignore its pay).
    if (service().isPurchasing() && FakeStoreDriver::current()) {
      storeDelegate().payFailedStatus(IAPFailureStatus::cancelled, std::nullopt,
                                      StoreReportContext());
    }
    advanceUntil([] { return !service().isPurchasing(); });
    emulator.stop();
    setSdkDelegate(nullptr);
    FakeStoreDriver::uninstall();
  }

  template <class Predicate>
  bool runUntil(Predicate done) {
    return MainQueue::shared().runUntil(done, std::chrono::seconds(60));
  }
  bool logged(const std::string& text) const { return !logs->containing(text).empty(); }

  // Starts the China flavour and logs a player in (the user record as a login leaves it).
  void startLoggedIn() {
    recorder->listenToPayEvents();
    DaduDID::shared().sdkInitialize(recorder);
    ASSERT_TRUE(runUntil([&] { return !recorder->calls().empty(); }));
    ASSERT_EQ(recorder->calls()[0].name, "initSuccess");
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
    start = recorder->timeline().size();
  }

  // The store charges a transaction of `productId` bought with `token`: its signed record, which
  // the server checks, and its identifier.
  std::string charge(const std::string& productId, const std::string& token) {
    const std::string transactionId = std::to_string(++lastTransaction);
    StoreRecords::write(storeRecords, StoreRecords::payload(transactionId, productId, token));
    return transactionId;
  }
  // The account token the server issued for the latest order.
  std::string orderToken() const { return emulator.orders().back().value("appAccountToken", ""); }
  // A purchase of the running order charged by the store, as the store reports it.
  std::pair<std::string, StoreReportContext> chargeOrder(const std::string& productId = "gem.60") {
    const std::string transactionId = charge(productId, orderToken());
    return {transactionId, report(transactionId, productId, Origin::purchase, orderToken())};
  }

  static FakeStoreDriver& store() { return *FakeStoreDriver::current(); }
  static StoreKitDelegate& storeDelegate() { return *FakeStoreDriver::current()->delegate; }
  static CHPayServiceV2& service() { return CHPayServiceV2::shared(); }
  // Whether the store is asked a call starting with `call` (again: more often than `before`).
  bool storeWasAsked(const std::string& call, long before = 0) {
    return runUntil([&] { return timesAsked(call) > before; });
  }
  static long timesAsked(const std::string& call) {
    const auto calls = store().calls();
    return std::count_if(calls.begin(), calls.end(),
                         [&](const std::string& made) { return made.rfind(call, 0) == 0; });
  }
  std::size_t payCallCount() const { return recorder->payCalls().size(); }
  // The transaction whose credit a pay result tells, found by the server's order number in its
  // ledger ("" for a result that tells none).
  std::string creditedTransaction(const PayRecorder::Call& call) const {
    const std::string orderId = json::parse(call.result)["order"].value("orderId", "");
    for (const auto& credit : emulator.ledger()) {
      if (!orderId.empty() && credit.value("tradeNo", "") == orderId)
        return credit.value("transactionId", "");
    }
    return "";
  }
  bool waitForPayCalls(std::size_t count) {
    return runUntil([&] { return payCallCount() >= count; });
  }
  static json lastResult(const PayRecorder& recorder) {
    return json::parse(recorder.payCalls().back().result);
  }

  // Pays `order` and plays the store up to the purchase: currency known, order created, the
  // store asked to buy.
  void payUntilStorePurchase(const json& order = kOrder,
                             const std::string& buyCall = "buy gem.60") {
    const std::string query = "query " + order.value("productId", std::string());
    const long queries = timesAsked(query);
    const long purchases = timesAsked(buyCall);
    DaduDID::shared().pay(order.dump());
    ASSERT_TRUE(storeWasAsked(query, queries));
    fromStoreThread([] { storeDelegate().queryProductCurrencyResult("CNY", "CN"); });
    ASSERT_TRUE(storeWasAsked(buyCall, purchases));
    ASSERT_TRUE(service().isPurchasing());
  }
  void reportPurchased(const std::string& transactionId, const StoreReportContext& context) {
    fromStoreThread([&] { storeDelegate().paySuccessResult(transactionId, "CN", context); });
  }

  VeskEmulator::Emulator emulator;
  std::string loginToken;  // of the signed-in China player
  std::unique_ptr<ForwardingServer> forwarder;
  std::unique_ptr<TestApp> app;
  std::unique_ptr<LogLines> logs;
  std::shared_ptr<GameRecorder> recorder = std::make_shared<GameRecorder>();
  std::size_t start = 0;
  std::string storeRecords;
  long lastTransaction = 2000000000;
};

}  // namespace

TEST_F(ChinaPay, APurchaseIsVerifiedThenFinishedAndTheGameToldOnTheMainThread) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());

  // The order: amounts rounded to hundredths, the store's currency and country, the player.
  const auto created = emulator.requests("/pay/create-order");
  ASSERT_EQ(created.size(), 1u);
  const json& sent = created[0].params;
  EXPECT_EQ(sent["paidAmount"], "53");
  EXPECT_EQ(sent["totalAmount"], "699");
  EXPECT_EQ(sent["productUnitPrice"], "600");
  EXPECT_EQ(sent["currencyName"], "CNY");
  EXPECT_EQ(sent["region"], "CN");
  EXPECT_EQ(sent["type"], "create-order");
  EXPECT_EQ(sent["uid"], "u1");
  EXPECT_EQ(sent["tokenId"], loginToken);
  EXPECT_EQ(sent["sdkVersion"], "2.6.18");
  EXPECT_EQ(sent["ts"].get<std::string>().size(), 13u);
  const json custom = json::parse(sent["qjCustomInfo"].get<std::string>());
  EXPECT_EQ(custom["sdk_version"], "5.2.0");
  EXPECT_EQ(custom["currency_name"], "CNY");
  EXPECT_NE(custom["uuid"], custom["contry_code"]);
  const std::string tradeNo = emulator.orders().back()["tradeNo"];

  // Nothing is finished before the server has verified the transaction.
  const auto [transaction, context] = chargeOrder();
  reportPurchased(transaction, context);
  EXPECT_TRUE(store().finished().empty());
  ASSERT_TRUE(waitForPayCalls(1));

  EXPECT_EQ(store().finished(), Strings{transaction});
  ASSERT_EQ(recorder->heard().size(), 1u);
  EXPECT_EQ(recorder->heard()[0].finished, Strings{})
      << "the transaction was finished before the game was told of its credit";
  EXPECT_EQ(emulator.orders().back()["status"], "paid");
  const auto verified = emulator.requests("/pay-notify/apple/v3");
  ASSERT_EQ(verified.size(), 1u);
  EXPECT_EQ(verified[0].params["transactionId"], transaction);
  EXPECT_EQ(emulator.ledger().size(), 1u);
  // Every member of the verification: the transaction, the device, the app, the player and the
  // order's product, and the signature.
  const auto config = configModel();
  ASSERT_TRUE(config);
  json sentVerification = verified[0].params;
  EXPECT_FALSE(sentVerification.value("sign", "").empty());
  sentVerification.erase("sign");
  EXPECT_EQ(sentVerification, json({{"transactionId", transaction},
                                    {"region", "CN"},
                                    {"deviceBrand", Util::deviceBrand()},
                                    {"deviceModel", VeskPlatform::Device::current().model},
                                    {"deviceId", Util::deviceID()},
                                    {"channelAppId", "com.example.game"},
                                    {"buildNumber", "1.4.0"},
                                    {"planId", config->sdk_plan_id},
                                    {"uid", "u1"},
                                    {"zoneId", "z1"},
                                    {"channelId", config->sdk_channel_name},
                                    {"serverId", "s1"},
                                    {"roleId", "r1"},
                                    {"productId", "gem.60"},
                                    {"roleName", "Hero"},
                                    {"tokenId", loginToken},
                                    {"qjAppId", "1001"},
                                    {"sdkVersion", "2.6.18"}}));
  EXPECT_FALSE(config->sdk_plan_id.empty());
  EXPECT_FALSE(config->sdk_channel_name.empty());
  EXPECT_FALSE(service().isPurchasing());

  EXPECT_EQ(recorder->timelineFrom(start),
            (Strings{"step 2001 pay_start", "step 2101 tq_pay_page_open",
                     "step 2121 tq_pay_create_order_start", "step 2122 tq_pay_create_order_success",
                     "event CreateOrderSuccessfulEvent " + tradeNo,
                     "event IAPSuccessfulEvent " + tradeNo, "step 2112 tq_pay_do_pay_success",
                     "event ReceiptValidationSuccessfulEvent " + tradeNo, "paySuccess"}));
  for (const auto& call : recorder->calls()) EXPECT_TRUE(call.onMainThread) << call.name;
  for (const auto& product : recorder->eventProducts()) {
    ASSERT_NE(product, nullptr);
    EXPECT_EQ(product->currencyName, "CNY");
  }
  const json result = lastResult(*recorder);
  EXPECT_EQ(result["sdk"], json({{"code", 0}, {"msg", ""}}));
  EXPECT_EQ(result["channel"], json({{"code", 999}, {"msg", ""}}));
  EXPECT_EQ(result["order"], json({{"orderId", tradeNo}, {"gameTradeNo", "G-1"}}));
  EXPECT_EQ(result["product"]["productId"], "gem.60");
  EXPECT_EQ(result["product"]["currencyName"], "CNY");

  // The next purchase starts normally.
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
}

TEST_F(ChinaPay, ASecondPurchaseWhileOneRunsIsIgnored) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  DaduDID::shared().pay(kOrder.dump());
  DaduDID::shared().pay(kOrder.dump());
  MainQueue::shared().drain();
  EXPECT_EQ(store().calls(), Strings{"query gem.60"});
  fromStoreThread([] { storeDelegate().queryProductCurrencyResult("CNY", "CN"); });
  ASSERT_TRUE(storeWasAsked("buy gem.60"));
  DaduDID::shared().pay(kOrder.dump());
  MainQueue::shared().drain();
  EXPECT_EQ(store().calls(), (Strings{"query gem.60", "buy gem.60 " + orderToken()}));
  EXPECT_EQ(emulator.requests("/pay/create-order").size(), 1u);
  EXPECT_EQ(payCallCount(), 0u);
}

// Each store failure ends the purchase with the status text (the cancel with the cancel result),
// IAPFailedEvent and its step; the toast only for failures.
TEST_F(ChinaPay, StoreFailuresEndThePurchase) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  struct Case {
    IAPFailureStatus status;
    std::optional<StoreError> error;
    const char* text;
    std::int64_t channelCode;
    const char* channelMsg;
    std::int64_t stepFailCode;
  } cases[] = {
      {IAPFailureStatus::productRequestFailed, StoreError{"SKErrorDomain", 0, "no network"},
       "请求商品信息失败", 0, "no network", 0},
      {IAPFailureStatus::productNotFound, std::nullopt, "待购买的商品不存在", 999, "", 999},
      {IAPFailureStatus::noReceiptOrTransaction, std::nullopt, "当前订单交易无效", 999, "", 999},
      {IAPFailureStatus::paymentFailed, std::nullopt, "支付失败", 999, "", 999},
      {IAPFailureStatus::paymentsNotAllowed, StoreError{"SKErrorDomain", 4, "not allowed"},
       "请先开启应用内付费购买功能", 4, "not allowed", 4},
      {IAPFailureStatus::notSoldInStorefront, StoreError{"StoreKitError", 2, "elsewhere"},
       "当前国家和地区无法购买此商品", 2, "elsewhere", 200020},
      {IAPFailureStatus::transactionUnverified, std::nullopt, "订单验证失败", 999, "", 999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
    const auto before = recorder->timeline().size();
    const std::string tradeNo = emulator.orders().back()["tradeNo"];
    fromStoreThread(
        [&] { storeDelegate().payFailedStatus(c.status, c.error, report("", "gem.60")); });
    ASSERT_TRUE(waitForPayCalls(payCallCount() + 1));
    EXPECT_FALSE(service().isPurchasing());
    EXPECT_EQ(recorder->timelineFrom(before),
              (Strings{"event IAPFailedEvent " + tradeNo, "step 2115 tq_pay_do_pay_error",
                       "step 2013 pay_fail_channel", "payFailure"}));
    const json result = lastResult(*recorder);
    EXPECT_EQ(result["sdk"], json({{"code", 200050}, {"msg", c.text}}));
    EXPECT_EQ(result["channel"], json({{"code", c.channelCode}, {"msg", c.channelMsg}}));
    EXPECT_EQ(result["order"]["orderId"], tradeNo);
    EXPECT_EQ(PayRecorder::lastStep(2115)["sdk_pay_fail_code"], c.stepFailCode);
    MainQueue::shared().drain();
    EXPECT_EQ(VeskPlatform::ProgressHUD::shared().state().status, c.text);
  }
  EXPECT_TRUE(store().finished().empty());  // finishing a failed purchase is the driver's business

  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  VeskPlatform::ProgressHUDTesting::reset();
  const auto before = recorder->timeline().size();
  const std::string tradeNo = emulator.orders().back()["tradeNo"];
  fromStoreThread([] {
    storeDelegate().payFailedStatus(IAPFailureStatus::cancelled, std::nullopt,
                                    report("", "gem.60"));
  });
  ASSERT_TRUE(waitForPayCalls(payCallCount() + 1));
  EXPECT_EQ(recorder->timelineFrom(before),
            (Strings{"event IAPFailedEvent " + tradeNo, "step 2114  tq_pay_do_pay_cancel ",
                     "step 2014 pay_cancel_channel", "payCancel"}));
  EXPECT_EQ(PayRecorder::lastStep(2114)["sdk_pay_fail_code"], 200010);
  const json cancel = lastResult(*recorder);
  EXPECT_EQ(cancel["orderId"], tradeNo);
  EXPECT_EQ(cancel["gameTradeNo"], "G-1");
  EXPECT_FALSE(cancel.contains("sdk"));
  MainQueue::shared().drain();
  EXPECT_TRUE(VeskPlatform::ProgressHUDTesting::history().empty());
}

// Codes of the verification reply: final codes finish and fail at once, "8" warns and fails
// without finishing, any other code (and a network failure) re-verifies every 3 s, five times.
TEST_F(ChinaPay, VerificationRepliesDecideBetweenFinishingWarningAndReverifying) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  auto root = std::make_shared<VeskPlatform::UIViewController>();
  setGameRootController(root);
  struct Case {
    const char* name;
    VeskEmulator::Fault fault;
    std::size_t verifications;
    std::int64_t sdkCode;
    bool finished;
    std::size_t failSteps;  // 2113 steps tracked
  } cases[] = {
      {"final 7", {0, 0, false, false, "7"}, 1, 7, true, 1},
      {"final -6", {0, 0, false, false, "-6"}, 1, -6, true, 1},
      {"final -601", {0, 0, false, false, "-601"}, 1, -601, true, 1},
      {"final 2", {0, 0, false, false, "2"}, 1, 2, true, 1},
      {"final -214", {0, 0, false, false, "-214"}, 1, -214, true, 1},
      {"final -1000", {0, 0, false, false, "-1000"}, 1, -1000, true, 1},
      {"alert 8", {0, 0, false, false, "8"}, 1, 8, false, 1},
      {"retried 9", {0, 0, false, false, "9", 0, 6}, 6, 9, false, 7},
      {"spaced 7 is retried", {0, 0, false, false, " 7", 0, 6}, 6, 200050, false, 7},
      {"network", {503, 0, false, false, "", 0, 6}, 6, 400, false, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
    ++n;
    const auto [transaction, context] = chargeOrder();
    const auto verificationsBefore = emulator.requests("/pay-notify/apple/v3").size();
    const auto stepsBefore = PayRecorder::steps().size();
    emulator.injectFault("/pay-notify/apple/v3", c.fault);
    reportPurchased(transaction, context);
    for (std::size_t i = 1; i <= c.verifications; ++i) {
      ASSERT_TRUE(advanceUntil([&] {
        return emulator.requests("/pay-notify/apple/v3").size() == verificationsBefore + i;
      }));
      if (i < c.verifications) {
        EXPECT_EQ(payCallCount(), std::size_t(n - 1)) << "no outcome before the last try";
        EXPECT_TRUE(service().isPurchasing());
      }
    }
    ASSERT_TRUE(advanceUntil([&] { return payCallCount() >= std::size_t(n); }));
    EXPECT_EQ(emulator.requests("/pay-notify/apple/v3").size(),
              verificationsBefore + c.verifications);
    EXPECT_FALSE(service().isPurchasing());
    EXPECT_EQ(recorder->payCalls().back().name, "payFailure");
    EXPECT_EQ(lastResult(*recorder)["sdk"]["code"], c.sdkCode);
    const auto finished = store().finished();
    EXPECT_EQ(std::find(finished.begin(), finished.end(), transaction) != finished.end(),
              c.finished);
    auto steps = PayRecorder::steps();
    EXPECT_EQ(std::count(steps.begin() + stepsBefore, steps.end(), "2113 tq_pay_do_pay_fail"),
              static_cast<long>(c.failSteps));
  }
  EXPECT_TRUE(logged("尝试第5次"));
  EXPECT_FALSE(logged("尝试第6次"));
  const auto* alert =
      dynamic_cast<VeskPlatform::UIAlertController*>(root->presentedViewController().get());
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->title(), "警告");
  ASSERT_EQ(alert->actions().size(), 1u);
  EXPECT_EQ(alert->actions()[0].title, "确定");
}

// The game hears each verified outcome of its purchase with the purchase ended, so that a pay from
// its callback starts the next purchase, and before the transaction is finished: the store is
// asked to finish a credited or finally refused transaction only once the callback has returned.
TEST_F(ChinaPay, TheGameHearsItsPurchasesOutcomeEndedAndBeforeItsTransactionIsFinished) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  auto root = std::make_shared<VeskPlatform::UIViewController>();
  setGameRootController(root);
  const std::string path = "/pay-notify/apple/v3";
  struct Case {
    const char* name;
    std::optional<VeskEmulator::Fault> fault;
    const char* heard;
    bool finished;
  } cases[] = {
      {"credited", std::nullopt, "paySuccess", true},
      {"final 7", VeskEmulator::Fault{0, 0, false, false, "7"}, "payFailure", true},
      {"alert 8", VeskEmulator::Fault{0, 0, false, false, "8"}, "payFailure", false},
      {"given up 9", VeskEmulator::Fault{0, 0, false, false, "9", 0, 6}, "payFailure", false},
  };
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The purchase the last callback started is at the store.
    ASSERT_TRUE(service().isPurchasing());
    const auto heardBefore = recorder->heard().size();
    if (c.fault) emulator.injectFault(path, *c.fault);
    const auto [transaction, context] = chargeOrder();
    recorder->payFromNextCallback(kOrder);
    const long queries = timesAsked("query gem.60");
    reportPurchased(transaction, context);
    ASSERT_TRUE(advanceUntil([&] { return recorder->heard().size() > heardBefore; }));
    const auto heard = recorder->heard().back();
    EXPECT_EQ(heard.name, c.heard);
    EXPECT_FALSE(heard.purchasing) << "the game heard its result while its purchase still ran";
    EXPECT_EQ(std::count(heard.finished.begin(), heard.finished.end(), transaction), 0)
        << "the transaction was finished before the game heard of it";
    const auto finished = store().finished();
    EXPECT_EQ(std::count(finished.begin(), finished.end(), transaction), c.finished ? 1 : 0);
    // The pay from the callback started the next purchase: the store is asked for its currency.
    ASSERT_EQ(timesAsked("query gem.60"), queries + 1) << "the pay from the callback was ignored";
    const long purchases = timesAsked("buy gem.60");
    fromStoreThread([] { storeDelegate().queryProductCurrencyResult("CNY", "CN"); });
    ASSERT_TRUE(storeWasAsked("buy gem.60", purchases));
    if (root->presentedViewController()) root->dismiss(false);
  }
}

// A re-verification goes out 3 s after the failed reply: nothing a moment before, one request at
// the time, after a refusal and after a network failure alike.
TEST_F(ChinaPay, AReverificationIsSentThreeSecondsAfterTheFailedReplyAndNotBefore) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  const std::string path = "/pay-notify/apple/v3";
  struct Case {
    const char* name;
    VeskEmulator::Fault fault;
  } cases[] = {{"refused", {0, 0, false, false, "9"}}, {"network", {503, 0, false, false, ""}}};
  std::size_t sent = 0;
  std::size_t outcomes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
    emulator.injectFault(path, c.fault);
    const auto [transaction, context] = chargeOrder();
    reportPurchased(transaction, context);
    // The failed reply has been handled once its re-verification is scheduled.
    const std::string scheduled = "3秒后将重新验单";
    ASSERT_TRUE(runUntil([&] { return logs->containing(scheduled).size() == outcomes + 1; }));
    EXPECT_EQ(emulator.requests(path).size(), sent + 1);
    VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::milliseconds(2999));
    EXPECT_FALSE(MainQueue::shared().runUntil(
        [&] { return emulator.requests(path).size() > sent + 1; }, std::chrono::milliseconds(300)));
    EXPECT_EQ(emulator.requests(path).size(), sent + 1);
    VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::milliseconds(1));
    ASSERT_TRUE(waitForPayCalls(++outcomes));
    EXPECT_EQ(emulator.requests(path).size(), sent + 2);
    EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");
    sent += 2;
  }
}

TEST_F(ChinaPay, ASuccessAfterFailedVerificationsEndsInSuccessOnly) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  VeskEmulator::Fault refused;
  refused.serverCode = "3";
  refused.count = 2;
  emulator.injectFault("/pay-notify/apple/v3", refused);
  const auto [transaction, context] = chargeOrder();
  reportPurchased(transaction, context);
  for (std::size_t i = 1; i <= 2; ++i) {
    ASSERT_TRUE(runUntil([&] {
      return emulator.requests("/pay-notify/apple/v3").size() == i &&
             MainQueue::shared().pendingTimers() > 0;
    }));
    VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::seconds(3));
  }
  ASSERT_TRUE(waitForPayCalls(1));
  EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");
  EXPECT_EQ(store().finished(), Strings{transaction});
  EXPECT_FALSE(service().isPurchasing());
}

// A transaction that is not the running purchase's (another product, another account token) is
// verified with its own data, finished and told to the game with its own product and order
// number, and the running purchase goes on untouched; so with no purchase running.
TEST_F(ChinaPay, OtherTransactionsAreVerifiedOnTheirOwn) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  const std::string token = orderToken();
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(store().calls().back(), "buy gem.60 " + token);
  const auto before = recorder->timeline().size();

  // Same product, another token; another product from an earlier run; an unverified update.
  const std::string otherToken = "00000000-0000-4000-8000-000000000001";
  const std::string other = charge("gem.60", otherToken);
  reportPurchased(other, report(other, "gem.60", Origin::purchase, otherToken));
  const std::string old = charge("gem.300", "");
  reportPurchased(old, report(old, "gem.300", Origin::update));
  fromStoreThread([] {
    storeDelegate().payFailedStatus(IAPFailureStatus::transactionUnverified, std::nullopt,
                                    report("1", "gem.300", Origin::update));
  });
  ASSERT_TRUE(runUntil([&] { return store().finished().size() == 2; }));
  EXPECT_TRUE(service().isPurchasing());
  EXPECT_TRUE(service().payInfo().transactionId.empty());
  const auto told = recorder->payCalls();
  ASSERT_EQ(told.size(), 2u);
  Strings credited;
  for (const auto& call : told) {
    EXPECT_EQ(call.name, "paySuccess");
    const json result = json::parse(call.result);
    const std::string transaction = creditedTransaction(call);
    credited.push_back(transaction);
    EXPECT_EQ(result["order"]["gameTradeNo"], "") << transaction;
    EXPECT_EQ(result["product"]["productId"], transaction == other ? "gem.60" : "gem.300");
  }
  EXPECT_EQ(VeskTesting::sorted(credited), VeskTesting::sorted({other, old}));
  const auto heard = recorder->heard();
  for (std::size_t i = 0; i < told.size(); ++i) {
    const auto& seen = heard[i].finished;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), credited[i]), 0)
        << credited[i] << " was finished before the game was told of its credit";
  }
  auto timeline = recorder->timelineFrom(before);
  EXPECT_EQ(std::count(timeline.begin(), timeline.end(), "step 2112 tq_pay_do_pay_success"), 2);
  EXPECT_EQ(std::count(timeline.begin(), timeline.end(), "event IAPSuccessfulEvent "), 2);
  const auto verified = emulator.requests("/pay-notify/apple/v3");
  ASSERT_EQ(verified.size(), 2u);
  for (const auto& request : verified) {
    EXPECT_EQ(request.params["zoneId"], "") << request.params["transactionId"];
    EXPECT_EQ(request.params["roleId"], "") << request.params["transactionId"];
  }

  // The purchase's own transaction, its token in lower case, still completes it.
  std::string shouted = token;
  for (auto& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string mine = charge("gem.60", token);
  reportPurchased(mine, report(mine, "gem.60", Origin::purchase, shouted));
  ASSERT_TRUE(waitForPayCalls(3));
  EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");
  EXPECT_EQ(lastResult(*recorder)["order"]["gameTradeNo"], "G-1");
  EXPECT_EQ(creditedTransaction(recorder->payCalls().back()), mine);

  // No purchase running: an update is reported with its own data; an unverified one only once.
  const std::string late1 = charge("gem.300", "");
  reportPurchased(late1, report(late1, "gem.300", Origin::update));
  ASSERT_TRUE(waitForPayCalls(4));
  const json late = lastResult(*recorder);
  EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");
  EXPECT_EQ(late["order"]["gameTradeNo"], "");
  EXPECT_NE(late["order"]["orderId"], "");
  EXPECT_EQ(late["product"], json({{"productId", "gem.300"}, {"extJson", ""}}));
  for (int i = 0; i < 2; ++i) {
    fromStoreThread([] {
      storeDelegate().payFailedStatus(IAPFailureStatus::transactionUnverified, std::nullopt,
                                      report("2", "gem.300", Origin::update));
    });
  }
  MainQueue::shared().drain();
  ASSERT_EQ(payCallCount(), 5u);
  EXPECT_EQ(lastResult(*recorder)["sdk"], json({{"code", 200050}, {"msg", "订单验证失败"}}));
  EXPECT_EQ(lastResult(*recorder)["order"]["orderId"], "");
}

// Another transaction whose verification fails while the game's purchase runs: a final code
// finishes it, "8" leaves it unfinished, a retriable code is given up after its re-verifications,
// and none of them is told to the game (no failure it could take for its purchase's, no alert
// over the purchase). The purchase runs on with its order and ends with its own result, the only
// one the game hears.
TEST_F(ChinaPay, AnotherTransactionsFailedVerificationIsNotTakenForTheRunningPurchases) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  auto root = std::make_shared<VeskPlatform::UIViewController>();
  setGameRootController(root);
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  // Read now: the server keeps an order of its own for each transaction it did not expect.
  const std::string tradeNo = emulator.orders().back()["tradeNo"];
  const std::string token = orderToken();
  const std::string path = "/pay-notify/apple/v3";
  struct Case {
    const char* name;
    VeskEmulator::Fault fault;
    std::size_t verifications;
    bool finished;
  } cases[] = {
      {"final 7", {0, 0, false, false, "7"}, 1, true},
      {"retried 9", {0, 0, false, false, "9", 0, 6}, 6, false},
      {"alert 8", {0, 0, false, false, "8"}, 1, false},
  };
  const auto replies = [&] { return logs->containing("验单回调").size(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto calls = payCallCount();
    const auto repliesBefore = replies();
    emulator.injectFault(path, c.fault);
    const std::string other = charge("gem.300", "");
    reportPurchased(other, report(other, "gem.300", Origin::update));
    // Each reply is handled (the verification ended, or its re-verification scheduled) before
    // the clock moves on by the re-verification delay.
    for (std::size_t i = 1; i <= c.verifications; ++i) {
      ASSERT_TRUE(runUntil([&] { return replies() == repliesBefore + i; }))
          << "verification " << i << " was not answered";
      VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::seconds(3));
    }
    MainQueue::shared().drain();
    EXPECT_EQ(replies(), repliesBefore + c.verifications);
    EXPECT_EQ(payCallCount(), calls)
        << "another transaction's failure was told during the purchase";
    const auto finished = store().finished();
    EXPECT_EQ(std::find(finished.begin(), finished.end(), other) != finished.end(), c.finished);
    EXPECT_EQ(root->presentedViewController(), nullptr) << "an alert over the running purchase";
    EXPECT_TRUE(service().isPurchasing()) << "the running purchase goes on";
    EXPECT_EQ(service().payInfo().sdkOrderId, tradeNo);
    EXPECT_TRUE(service().payInfo().transactionId.empty());
  }

  const std::string mine = charge("gem.60", token);
  reportPurchased(mine, report(mine, "gem.60", Origin::purchase, token));
  ASSERT_TRUE(runUntil([&] { return store().finished().size() == 2; }))
      << "the purchase's own transaction was not finished";
  MainQueue::shared().drain();
  ASSERT_EQ(payCallCount(), 1u);
  EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");
  EXPECT_EQ(lastResult(*recorder)["order"], json({{"orderId", tradeNo}, {"gameTradeNo", "G-1"}}));
  EXPECT_FALSE(service().isPurchasing());
}

// Whether another transaction's failed verification is told is decided as it would be told, not
// as its verification began: one begun before the game's purchase that fails while the purchase
// runs is not told (the game would take it for its purchase's), and one begun during a purchase
// that fails once the purchase has ended is told, with its own product. Each verification is first
// refused with a code that is retried, and fails for good in its re-verifications.
TEST_F(ChinaPay, AnotherTransactionsFailureIsToldOnlyWhenNoPurchaseRunsAsItFails) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  auto root = std::make_shared<VeskPlatform::UIViewController>();
  setGameRootController(root);
  const std::string path = "/pay-notify/apple/v3";
  struct Case {
    const char* name;
    VeskEmulator::Fault fault;  // of the re-verifications
    std::size_t verifications;  // the first one included
    bool alert;
  } cases[] = {
      {"final 7", {0, 0, false, false, "7"}, 2, false},
      {"alert 8", {0, 0, false, false, "8"}, 2, true},
      {"given up 9", {0, 0, false, false, "9", 0, 5}, 6, false},
  };
  const auto replies = [&] { return logs->containing("验单回调").size(); };
  // Another transaction whose first verification is refused with a retried code, and whose
  // re-verifications fail as `c` says; returns once the first refusal has been handled.
  std::size_t first = 0;
  const auto reportRefused = [&](const Case& c) {
    emulator.injectFault(path, {0, 0, false, false, "9"});
    emulator.injectFault(path, c.fault);
    first = replies();
    const std::string other = charge("gem.300", "");
    reportPurchased(other, report(other, "gem.300", Origin::update));
    return runUntil([&] { return replies() == first + 1; });
  };
  // Each reply is handled (the verification ended, or its re-verification scheduled) before the
  // clock moves on by the re-verification delay.
  const auto reverifyUntilItEnds = [&](const Case& c) {
    for (std::size_t i = 1; i <= c.verifications; ++i) {
      if (!runUntil([&] { return replies() == first + i; })) return false;
      VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::seconds(3));
    }
    MainQueue::shared().drain();
    return replies() == first + c.verifications;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Begun with no purchase running, failing for good while the game's purchase runs: not told.
    ASSERT_TRUE(reportRefused(c));
    ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
    const auto calls = payCallCount();
    ASSERT_TRUE(reverifyUntilItEnds(c));
    EXPECT_EQ(payCallCount(), calls)
        << "another transaction's failure was told during the purchase";
    EXPECT_EQ(root->presentedViewController(), nullptr) << "an alert over the running purchase";
    EXPECT_TRUE(service().isPurchasing()) << "the running purchase goes on";
    const auto [mine, context] = chargeOrder();
    reportPurchased(mine, context);
    ASSERT_TRUE(waitForPayCalls(calls + 1));
    EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");
    EXPECT_EQ(creditedTransaction(recorder->payCalls().back()), mine);

    // Begun while a purchase runs, failing for good once the player has cancelled it: told.
    ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
    ASSERT_TRUE(reportRefused(c));
    fromStoreThread([] {
      storeDelegate().payFailedStatus(IAPFailureStatus::cancelled, std::nullopt,
                                      report("", "gem.60"));
    });
    ASSERT_TRUE(waitForPayCalls(calls + 2));
    EXPECT_EQ(recorder->payCalls().back().name, "payCancel");
    ASSERT_TRUE(reverifyUntilItEnds(c));
    ASSERT_EQ(payCallCount(), calls + 3) << "the failure was not told with no purchase running";
    EXPECT_EQ(recorder->payCalls().back().name, "payFailure");
    EXPECT_EQ(lastResult(*recorder)["product"]["productId"], "gem.300");
    EXPECT_EQ(lastResult(*recorder)["order"]["gameTradeNo"], "");
    EXPECT_EQ(root->presentedViewController() != nullptr, c.alert);
    if (root->presentedViewController()) root->dismiss(false);
  }
}

// A store-country change is tracked and logged always; the server order is cancelled only while
// the store buys it, nothing is charged yet, and the change stops the purchase.
TEST_F(ChinaPay, AStoreCountryChangeCancelsTheOrderOnlyWhenItStopsThePurchase) {
  bool allowForeign = false;
  forwarder->rewrite("/pay/create-order", [&allowForeign](json& reply) {
    if (allowForeign) reply["data"]["customInfo"] = R"({"disableNonChnRegionPayment":false})";
  });
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());

  fromStoreThread([] { storeDelegate().didchangeRegion("US"); });  // no purchase
  MainQueue::shared().drain();
  EXPECT_EQ(PayRecorder::lastStep(2013)["sdk_pay_fail_msg"], "Apple Account region change to US");
  EXPECT_EQ(PayRecorder::lastStep(2013)["sdk_pay_fail_code"], -28);

  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  bool goesOn = true;
  fromStoreThread([&] { goesOn = storeDelegate().shouldContinuePayment("US"); });
  EXPECT_FALSE(goesOn);
  fromStoreThread([] { storeDelegate().didchangeRegion("US"); });
  ASSERT_TRUE(runUntil([&] { return logged("服务端取消支付成功"); }));
  EXPECT_EQ(emulator.orders().back()["status"], "cancelled");
  EXPECT_TRUE(logged("AppleID地区发生变化"));
  EXPECT_TRUE(service().isPurchasing());  // the store's report ends the purchase
  fromStoreThread([] {
    storeDelegate().payFailedStatus(IAPFailureStatus::paymentFailed, std::nullopt,
                                    report("", "gem.60"));
  });
  ASSERT_TRUE(waitForPayCalls(1));

  allowForeign = true;
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  fromStoreThread([&] { goesOn = storeDelegate().shouldContinuePayment("US"); });
  EXPECT_TRUE(goesOn);
  fromStoreThread([] { storeDelegate().didchangeRegion("US"); });
  MainQueue::shared().drain();
  EXPECT_EQ(emulator.requests("/pay/cancel-order").size(), 1u);
  EXPECT_EQ(emulator.orders().back()["status"], "created");
}

// Orders that cannot be made or whose creation reply cannot be used end in the failure callback
// with the purchase cleared, never a crash.
TEST_F(ChinaPay, UnusableOrdersAndCreationRepliesEndInTheFailureCallback) {
  std::function<void(json&)> change;
  forwarder->rewrite("/pay/create-order", [&change](json& reply) {
    if (change) change(reply);
  });
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  struct Case {
    const char* name;
    json order;
    std::function<void(json&)> reply;
    bool reachesStore;
    std::int64_t sdkCode;
  };
  json noId = kOrder;
  noId.erase("productId");
  json noQuantity = kOrder;
  noQuantity.erase("productQuantity");
  json huge = kOrder;
  huge["totalAmount"] = 1e30;
  const Case cases[] = {
      {"no product id", noId, nullptr, false, 200050},
      {"no quantity", noQuantity, nullptr, true, 200050},
      {"amount beyond 64 bits", huge, nullptr, true, 200050},
      {"code 0 without data", kOrder, [](json& r) { r.erase("data"); }, true, 200050},
      {"code 0 without trade number", kOrder, [](json& r) { r["data"].erase("tradeNo"); }, true,
       200050},
      {"code that is no integer", kOrder,
       [](json& r) {
         r["code"] = "E12";
         r["msg"] = "refused";
       },
       true, 200050},
      {"refused with code 1005", kOrder,
       [](json& r) {
         r["code"] = "1005";
         r["msg"] = "refused";
       },
       true, 1005},
      {"undecodable reply", kOrder, [](json& r) { r["code"] = 0; }, true, 400},
  };
  std::size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    change = c.reply;
    const long queries = timesAsked("query gem.60");
    DaduDID::shared().pay(c.order.dump());
    if (c.reachesStore) {
      ASSERT_TRUE(storeWasAsked("query gem.60", queries));
      fromStoreThread([] { storeDelegate().queryProductCurrencyResult("CNY", "CN"); });
    }
    ASSERT_TRUE(waitForPayCalls(++count));
    EXPECT_EQ(recorder->payCalls().back().name, "payFailure");
    EXPECT_EQ(lastResult(*recorder)["sdk"]["code"], c.sdkCode);
    EXPECT_FALSE(service().isPurchasing());
  }
  const auto calls = store().calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& call) { return call.rfind("buy", 0) == 0; }),
            0);
}

// The store interface follows the switch and the system version, for both pay services.
TEST(PayServiceStoreChoice, TheAsynchronousInterfaceNeedsTheSwitchAndSystem1541) {
  TestApp app;
  // The log handlers a start-up installs before the services log: the payment logger keeps for
  // the process the handler of its first line, which would otherwise be the plain default one.
  LogLines logs;
  FakeStoreDriver::install();
  struct Case {
    bool enabled;
    const char* version;
    bool asynchronous;
  } cases[] = {{true, "15.4", false},  {true, "15.4.1", true}, {true, "16.0", true},
               {false, "17.2", false}, {true, "15.10", true},  {true, "abc", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    auto facts = VeskPlatform::Device::current();
    facts.systemVersion = c.version;
    VeskPlatform::Device::setOverride(facts);
    CHPayServiceV2::shared().initStoreKit(c.enabled, 5);
    EXPECT_EQ(FakeStoreDriver::current()->asynchronous, c.asynchronous);
    EXPECT_EQ(FakeStoreDriver::current()->delegate, &CHPayServiceV2::shared());
    EXPECT_EQ(CHPayServiceV2::shared().usesStoreKit2(), c.asynchronous);
    GBPayService::shared().initStoreKit(c.enabled, 5);
    EXPECT_EQ(FakeStoreDriver::current()->asynchronous, c.asynchronous);
  }
  VeskPlatform::Device::clearOverride();
  FakeStoreDriver::uninstall();
}

// With the asynchronous interface an account token that is no UUID cannot be attached to the
// purchase; the purchase, bought without it, is still the running one and answered once.
TEST_F(ChinaPay, APurchaseWhoseTokenCouldNotBeAttachedIsStillAnsweredOnce) {
  forwarder->rewrite("/pay/create-order",
                     [](json& reply) { reply["data"]["appAccountToken"] = "order-7"; });
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  auto facts = VeskPlatform::Device::current();
  facts.systemVersion = "17.2";
  VeskPlatform::Device::setOverride(facts);
  service().initStoreKit(true, 5);
  ASSERT_TRUE(store().asynchronous);
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase(kOrder, "buy gem.60 order-7"));
  const std::string transaction = charge("gem.60", "");
  reportPurchased(transaction, report(transaction, "gem.60", Origin::purchase, ""));
  ASSERT_TRUE(waitForPayCalls(1));
  EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");
  EXPECT_EQ(lastResult(*recorder)["order"]["gameTradeNo"], "G-1");
  EXPECT_EQ(store().finished(), Strings{transaction});
  EXPECT_FALSE(service().isPurchasing());
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase(kOrder, "buy gem.60 order-7"));
  VeskPlatform::Device::clearOverride();
}

// A failed or unverified transaction the store delivers on its own, even of the same product and
// with no account token to tell them apart, never ends the running purchase.
TEST_F(ChinaPay, AFailedUpdateNeverEndsTheRunningPurchase) {
  forwarder->rewrite("/pay/create-order",
                     [](json& reply) { reply["data"].erase("appAccountToken"); });
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  fromStoreThread([] {
    storeDelegate().payFailedStatus(IAPFailureStatus::transactionUnverified,
                                    StoreError{"VerificationError", 4, "bad"},
                                    report("71", "gem.60", Origin::update));
    storeDelegate().payFailedStatus(IAPFailureStatus::paymentFailed, std::nullopt,
                                    report("72", "gem.60", Origin::update));
  });
  MainQueue::shared().drain();
  EXPECT_EQ(payCallCount(), 0u);
  EXPECT_TRUE(service().isPurchasing());

  const std::string mine = charge("gem.60", "");
  reportPurchased(mine, report(mine, "gem.60"));
  ASSERT_TRUE(waitForPayCalls(1));
  MainQueue::shared().drain();
  ASSERT_EQ(payCallCount(), 1u);
  EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");
}

// The storefront notice and the purchase's failure reach the service in either order; the order
// that the change stopped is cancelled either way.
TEST_F(ChinaPay, TheOrderAStoreCountryChangeStoppedIsCancelledWhateverTheOrderOfTheReports) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  const std::string tradeNo = emulator.orders().back()["tradeNo"];
  bool goesOn = true;
  fromStoreThread([&] {
    goesOn = storeDelegate().shouldContinuePayment("US");
    storeDelegate().payFailedStatus(IAPFailureStatus::notSoldInStorefront,
                                    StoreError{"StoreKitError", 3, "elsewhere"},
                                    report("", "gem.60"));
  });
  EXPECT_FALSE(goesOn);
  ASSERT_TRUE(waitForPayCalls(1));
  fromStoreThread([] { storeDelegate().didchangeRegion("US"); });
  ASSERT_TRUE(runUntil([&] { return logged("服务端取消支付成功"); }));
  const auto cancels = emulator.requests("/pay/cancel-order");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].params["tradeNo"], tradeNo);
  EXPECT_EQ(cancels[0].params["exceptionInfo"], "Apple ID region changed");
  EXPECT_EQ(cancels[0].params["type"], "cancel-order");
  EXPECT_EQ(emulator.orders().back()["status"], "cancelled");
}

// A verification begun while no purchase ran is answered when the game starts a purchase before it
// ends, and the purchase runs on.
TEST_F(ChinaPay, AVerificationBegunWhileNoPurchaseRanIsAnsweredWhenOneStartsMeanwhile) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  emulator.injectFault("/pay-notify/apple/v3", {0, 0, false, false, "9"});
  const std::string old = charge("gem.300", "");
  reportPurchased(old, report(old, "gem.300", Origin::update));
  ASSERT_TRUE(runUntil([&] { return logged("3秒后将重新验单"); }));
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  ASSERT_TRUE(advanceUntil([&] { return payCallCount() >= 1; }));
  EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");
  EXPECT_EQ(lastResult(*recorder)["product"]["productId"], "gem.300");
  EXPECT_EQ(store().finished(), Strings{old});
  EXPECT_TRUE(service().isPurchasing()) << "the running purchase goes on";
}

// With no account token on the order, a charged transaction of the same product that the store
// delivers on its own while the purchase is at the store is verified, credited and told on its own;
// the purchase gets one answer, with its order, from its own transaction.
TEST_F(ChinaPay, AChargedUpdateOfTheSameProductIsNeverTheRunningPurchases) {
  forwarder->rewrite("/pay/create-order",
                     [](json& reply) { reply["data"].erase("appAccountToken"); });
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  const std::string tradeNo = emulator.orders().back()["tradeNo"];
  const std::string outside = charge("gem.60", "");
  reportPurchased(outside, report(outside, "gem.60", Origin::update));
  ASSERT_TRUE(runUntil([&] { return store().finished().size() == 1; }));
  ASSERT_EQ(payCallCount(), 1u);
  EXPECT_EQ(creditedTransaction(recorder->payCalls().back()), outside);
  EXPECT_EQ(lastResult(*recorder)["order"]["gameTradeNo"], "");
  EXPECT_TRUE(service().isPurchasing());

  const std::string mine = charge("gem.60", "");
  reportPurchased(mine, report(mine, "gem.60"));
  ASSERT_TRUE(waitForPayCalls(2));
  MainQueue::shared().drain();
  ASSERT_EQ(payCallCount(), 2u);
  EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");
  EXPECT_EQ(lastResult(*recorder)["order"], json({{"orderId", tradeNo}, {"gameTradeNo", "G-1"}}));
  EXPECT_EQ(store().finished(), (Strings{outside, mine}));
  EXPECT_FALSE(service().isPurchasing());
  EXPECT_EQ(emulator.ledger().size(), 2u);
}

// A kept transaction whose product id was damaged, which the store signs without a price: the
// server refuses the unknown product with its final code, and the game hears a failure of that
// transaction, never a success; the transaction is finished, as no verification can credit it.
TEST_F(ChinaPay, ATransactionOfAProductTheStoreDoesNotSellIsToldAsAFailure) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  const std::string damaged = std::to_string(++lastTransaction);
  StoreRecords::write(storeRecords, StoreRecords::payload(damaged, "g1ld_60_cn", "", "", ""));
  reportPurchased(damaged, report(damaged, "g1ld_60_cn", Origin::update));
  ASSERT_TRUE(waitForPayCalls(1));
  ASSERT_TRUE(runUntil([&] { return !store().finished().empty(); }));
  EXPECT_EQ(store().finished(), Strings{damaged});
  MainQueue::shared().drain();
  const auto told = recorder->payCalls();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].name, "payFailure");
  const json result = json::parse(told[0].result);
  EXPECT_EQ(result["sdk"]["code"], -6);
  EXPECT_EQ(result["sdk"]["msg"], "unknown product \"g1ld_60_cn\"");
  EXPECT_EQ(result["product"]["productId"], "g1ld_60_cn");
  EXPECT_TRUE(emulator.ledger().empty());
}

// Verifications of a backlog: at most eight wait for the server's answer at a time, the rest wait
// their turn in the service, and the running purchase's goes ahead of them. The server holds every
// verification until the test lets it go; a test waits for what the service sent (the transfers
// it started) to reach the server before it lets the next one go, so that it sees every request
// the service would send at that point.
namespace {

constexpr std::size_t kVerificationsAtServer = 8;
const std::string kVerifyPath = "/pay-notify/apple/v3";

class ChinaPayBacklog : public ChinaPay {
 protected:
  void SetUp() override {
    ChinaPay::SetUp();
    forwarder->hold(kVerifyPath);
  }
  // Charged transactions of an earlier run, reported as the store's updates, oldest first.
  Strings reportBacklog(std::size_t count) {
    Strings backlog;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string product = i % 2 == 0 ? "gem.300" : "gem.60";
      backlog.push_back(charge(product, ""));
      reportPurchased(backlog.back(), report(backlog.back(), product, Origin::update));
    }
    return backlog;
  }
  // Runs the main queue until the server holds `held` verifications and every one the service
  // started has reached it.
  bool heldAtServer(std::size_t held) {
    // What the server holds posts nothing to the main queue: the queue runs in small steps, and
    // the server is looked at between them.
    const auto settled = [&] {
      return forwarder->heldNow() >= held &&
             transfers.timeoutsMs(kVerifyPath).size() == forwarder->heldBodies().size();
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!settled()) {
      if (std::chrono::steady_clock::now() > end) return false;
      MainQueue::shared().runUntil(settled, std::chrono::milliseconds(5));
    }
    return true;
  }
  // The transactions of the verifications that reached the server, in the order they came.
  Strings verifiedInOrder() const {
    Strings ids;
    for (const auto& body : forwarder->heldBodies())
      ids.push_back(json::parse(body).value("transactionId", ""));
    return ids;
  }

  const VeskPlatform::HTTPSessionTesting::Recording transfers;
};

}  // namespace

// A backlog of thirty: eight reach the server at once; while the server keeps them past the whole
// re-verification budget (the clock moves on by a minute) nothing fails and nothing more is sent;
// then, as the server answers one at a time, the next goes out, in the order the store reported
// them, never more than eight at the server, and every one is finished and answered as a success.
TEST_F(ChinaPayBacklog, AtMostEightWaitAtTheServerAndEveryOneIsAnsweredInOrder) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  constexpr std::size_t kBacklog = 30;
  const Strings backlog = reportBacklog(kBacklog);
  ASSERT_TRUE(heldAtServer(kVerificationsAtServer));

  // A slow server: the waiting verifications use none of their re-verifications.
  for (int step = 0; step < 20; ++step) {
    VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::seconds(3));
  }
  EXPECT_EQ(payCallCount(), 0u);
  EXPECT_FALSE(logged("3秒后将重新验单"));

  for (std::size_t answered = 0; answered < kBacklog; ++answered) {
    SCOPED_TRACE(answered);
    ASSERT_TRUE(heldAtServer(std::min(kVerificationsAtServer, kBacklog - answered)));
    forwarder->releaseOldest();
  }
  ASSERT_TRUE(waitForPayCalls(kBacklog));

  EXPECT_EQ(forwarder->mostAtOnce(), kVerificationsAtServer);
  // The first eight go out together (and may reach the server in any order); each later one
  // goes out alone, after an answer.
  Strings sent = verifiedInOrder();
  ASSERT_EQ(sent.size(), kBacklog) << "each verified once";
  std::sort(sent.begin(), sent.begin() + kVerificationsAtServer);
  Strings expectedFirst(backlog.begin(), backlog.begin() + kVerificationsAtServer);
  std::sort(expectedFirst.begin(), expectedFirst.end());
  EXPECT_EQ(Strings(sent.begin(), sent.begin() + kVerificationsAtServer), expectedFirst);
  EXPECT_EQ(Strings(sent.begin() + kVerificationsAtServer, sent.end()),
            Strings(backlog.begin() + kVerificationsAtServer, backlog.end()));
  for (const auto& call : recorder->payCalls()) EXPECT_EQ(call.name, "paySuccess");
  EXPECT_EQ(VeskTesting::sorted(store().finished()), VeskTesting::sorted(backlog));
  EXPECT_EQ(emulator.ledger().size(), kBacklog);
}

// The game pays while a backlog waits: its purchase's verification is the next to go out, after
// the first answer the server gives, ahead of the backlog that waited before it; the purchase and
// the backlog are each answered once.
TEST_F(ChinaPayBacklog, TheRunningPurchasesVerificationGoesAheadOfTheBacklog) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  constexpr std::size_t kBacklog = 12;
  const Strings backlog = reportBacklog(kBacklog);
  ASSERT_TRUE(heldAtServer(kVerificationsAtServer));
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  const std::string tradeNo = emulator.orders().back()["tradeNo"];
  const auto [mine, context] = chargeOrder();
  reportPurchased(mine, context);
  ASSERT_TRUE(runUntil([&] { return service().payInfo().transactionId == mine; }));
  EXPECT_EQ(forwarder->heldBodies().size(), kVerificationsAtServer) << "waits for an answer";

  forwarder->releaseOldest();
  ASSERT_TRUE(heldAtServer(kVerificationsAtServer));
  const Strings sent = verifiedInOrder();
  ASSERT_EQ(sent.size(), kVerificationsAtServer + 1);
  EXPECT_EQ(sent.back(), mine);

  forwarder->releaseHeld();
  ASSERT_TRUE(waitForPayCalls(kBacklog + 1));
  for (const auto& call : recorder->payCalls()) EXPECT_EQ(call.name, "paySuccess");
  std::size_t forOrder = 0;
  for (const auto& call : recorder->payCalls()) {
    if (json::parse(call.result)["order"]["orderId"] == tradeNo) ++forOrder;
  }
  EXPECT_EQ(forOrder, 1u);
  EXPECT_FALSE(service().isPurchasing());
  EXPECT_EQ(store().finished().size(), kBacklog + 1);
}

// The store hands over a backlog while the game's own purchase is at the store: each credit the
// server makes is told once, with the transaction's own product and order number, while the
// purchase runs on with its order untouched; the purchase then ends with its own single result.
// Every transaction is finished once verified, so a credit not told then is never told.
TEST_F(ChinaPayBacklog, EveryCreditOfABacklogHandedOverDuringAPurchaseIsToldOnce) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  // Read now: the server keeps an order of its own for each credit it did not expect.
  const std::string tradeNo = emulator.orders().back()["tradeNo"];
  const std::string token = orderToken();
  constexpr std::size_t kBacklog = 2 * kVerificationsAtServer + 3;
  const Strings backlog = reportBacklog(kBacklog);
  ASSERT_TRUE(heldAtServer(kVerificationsAtServer));
  forwarder->releaseHeld();
  ASSERT_TRUE(runUntil([&] { return store().finished().size() == kBacklog; }))
      << "the backlog was not all verified and finished";
  EXPECT_EQ(payCallCount(), kBacklog) << "credits of the backlog were finished and not told";
  EXPECT_TRUE(service().isPurchasing()) << "the running purchase goes on";
  EXPECT_EQ(service().payInfo().sdkOrderId, tradeNo);
  EXPECT_TRUE(service().payInfo().transactionId.empty());

  const std::string mine = charge("gem.60", token);
  reportPurchased(mine, report(mine, "gem.60", Origin::purchase, token));
  ASSERT_TRUE(runUntil([&] { return store().finished().size() == kBacklog + 1; }))
      << "the purchase's own transaction was not verified and finished";
  MainQueue::shared().drain();
  EXPECT_FALSE(service().isPurchasing());
  ASSERT_EQ(emulator.ledger().size(), kBacklog + 1);

  // How often each credited transaction was told, and with which order and product.
  std::map<std::string, int> told;
  std::map<std::string, int> expected;
  for (const auto& credit : emulator.ledger()) expected[credit.value("transactionId", "")] = 1;
  for (const auto& call : recorder->payCalls()) {
    const std::string transaction = creditedTransaction(call);
    SCOPED_TRACE(transaction);
    EXPECT_EQ(call.name, "paySuccess");
    ++told[transaction];
    const json result = json::parse(call.result);
    if (transaction == mine) {
      EXPECT_EQ(result["order"], json({{"orderId", tradeNo}, {"gameTradeNo", "G-1"}}));
      EXPECT_EQ(result["product"]["currencyName"], "CNY");
      continue;
    }
    EXPECT_EQ(result["order"]["gameTradeNo"], "");
    for (const auto& credit : emulator.ledger()) {
      if (credit.value("transactionId", "") == transaction) {
        EXPECT_EQ(result["product"]["productId"], credit["productId"]);
      }
    }
  }
  EXPECT_EQ(told, expected);
  EXPECT_LE(forwarder->mostAtOnce(), kVerificationsAtServer);
  EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");
  EXPECT_EQ(creditedTransaction(recorder->payCalls().back()), mine) << "the purchase's own, last";
}

// The loading overlay's clear mask keeps touches from the game. Sent all at once, a backlog would
// show it until the server's first answer; sent eight at a time, one more after each answer, it
// shows it no longer than that: each later send takes back the overlay it raised.
namespace {

// Whether the loading overlay is up, as the HUD's record of calls leaves it: the last spinner,
// info text or dismissal decides.
bool overlayUp() {
  using Kind = VeskPlatform::ProgressHUDTesting::Operation::Kind;
  bool up = false;
  for (const auto& operation : VeskPlatform::ProgressHUDTesting::history()) {
    if (operation.kind == Kind::show)
      up = operation.mask != VeskPlatform::ProgressHUD::MaskType::none;
    if (operation.kind == Kind::showInfo || operation.kind == Kind::dismiss ||
        operation.kind == Kind::autoDismiss) {
      up = false;
    }
  }
  EXPECT_EQ(up, VeskPlatform::ProgressHUD::shared().state().content ==
                    VeskPlatform::ProgressHUD::Content::spinner)
      << "the record and the overlay agree";
  return up;
}

}  // namespace

TEST_F(ChinaPayBacklog, ABacklogsOverlayGoesAtTheFirstAnswer) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  constexpr std::size_t kBacklog = 30;
  reportBacklog(kBacklog);
  ASSERT_TRUE(heldAtServer(kVerificationsAtServer));
  MainQueue::shared().drain();
  EXPECT_TRUE(overlayUp()) << "up while the first eight wait for the server";

  std::vector<std::size_t> upAfter;  // the answers after which the overlay was up
  for (std::size_t answered = 1; answered <= kBacklog; ++answered) {
    SCOPED_TRACE(answered);
    forwarder->releaseOldest();
    ASSERT_TRUE(waitForPayCalls(answered));
    // What the answer sent has reached the server, and the overlay's queued calls have run.
    ASSERT_TRUE(heldAtServer(std::min(kVerificationsAtServer, kBacklog - answered)));
    MainQueue::shared().drain();
    if (overlayUp()) upAfter.push_back(answered);
  }
  EXPECT_EQ(upAfter, std::vector<std::size_t>{});
  EXPECT_EQ(forwarder->heldBodies().size(), kBacklog);
  for (const auto& call : recorder->payCalls()) EXPECT_EQ(call.name, "paySuccess");
}

// The game pays while a backlog waits: the overlay is up while its purchase's verification waits
// its turn and while it is at the server, whichever verification the server answers meanwhile; it
// goes with the purchase's answer, and the rest of the backlog does not raise it again.
TEST_F(ChinaPayBacklog, TheRunningPurchaseKeepsItsOverlayWhileItsVerificationWaitsAndRuns) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  constexpr std::size_t kBacklog = 12;
  reportBacklog(kBacklog);
  ASSERT_TRUE(heldAtServer(kVerificationsAtServer));
  forwarder->releaseOldest();
  ASSERT_TRUE(waitForPayCalls(1));
  ASSERT_TRUE(heldAtServer(kVerificationsAtServer));
  MainQueue::shared().drain();
  EXPECT_FALSE(overlayUp()) << "the backlog's overlay went with the first answer";

  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  const std::string tradeNo = emulator.orders().back()["tradeNo"];
  MainQueue::shared().drain();
  EXPECT_FALSE(overlayUp()) << "the order's creation took its overlay down";
  const auto [mine, context] = chargeOrder();
  reportPurchased(mine, context);
  ASSERT_TRUE(runUntil([&] { return service().payInfo().transactionId == mine; }));
  MainQueue::shared().drain();
  EXPECT_TRUE(overlayUp()) << "while the purchase's verification waits its turn";
  ASSERT_EQ(forwarder->heldBodies().size(), kVerificationsAtServer + 1);

  // Every answer from here on: whether the purchase was running before it, and the overlay after.
  const auto describe = [](bool running, bool up) {
    return std::string(running ? "purchase running, " : "no purchase, ") +
           (up ? "overlay up" : "no overlay");
  };
  Strings seen;
  Strings expected;
  for (std::size_t answered = 2; answered <= kBacklog + 1; ++answered) {
    SCOPED_TRACE(answered);
    const bool running = service().isPurchasing();
    forwarder->releaseOldest();
    ASSERT_TRUE(waitForPayCalls(answered));
    ASSERT_TRUE(heldAtServer(0));
    MainQueue::shared().drain();
    seen.push_back(describe(running, overlayUp()));
    expected.push_back(describe(running, running && service().isPurchasing()));
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), describe(true, true)),
            static_cast<long>(kVerificationsAtServer))
      << "the purchase's verification went out after the first answer, ninth at the server";
  EXPECT_FALSE(service().isPurchasing());
  std::size_t forOrder = 0;
  for (const auto& call : recorder->payCalls()) {
    EXPECT_EQ(call.name, "paySuccess");
    if (json::parse(call.result)["order"]["orderId"] == tradeNo) ++forOrder;
  }
  EXPECT_EQ(forOrder, 1u);
}

// A verification that fails by a network error gives its place at the server back: eight such
// failures at once leave room for the one that waited and for their own re-verifications, and
// every transaction is credited and finished. The clock moves on a re-verification delay at a time,
// each time once every verification sent has been answered, a few times at most: a place kept
// leaves the rest unsent, and the test says so instead of waiting for them.
TEST_F(ChinaPayBacklog, VerificationsThatFailByNetworkErrorsGiveTheirPlacesBack) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  constexpr std::size_t kBacklog = kVerificationsAtServer + 1;
  const Strings backlog = reportBacklog(kBacklog);
  ASSERT_TRUE(heldAtServer(kVerificationsAtServer));
  VeskEmulator::Fault unavailable;
  unavailable.status = 503;
  unavailable.count = static_cast<int>(kVerificationsAtServer);
  emulator.injectFault(kVerifyPath, unavailable);
  forwarder->releaseHeld();

  const auto sent = [&] { return transfers.timeoutsMs(kVerifyPath).size(); };
  const auto failed = [&] { return logs->containing("验证订单失败step2").size(); };
  // Every verification sent has had its answer handled (a decoded reply or a failure).
  const auto settled = [&] { return logs->containing("验单回调").size() + failed() == sent(); };
  ASSERT_TRUE(runUntil([&] { return failed() == kVerificationsAtServer && settled(); }))
      << "the eight verifications at the server were not all answered by network errors";
  EXPECT_EQ(sent(), kBacklog)
      << "the verification that waited was not sent when the eight failed: a failure by network "
         "error kept its place at the server";
  for (int delay = 0; delay < 5 && payCallCount() < kBacklog; ++delay) {
    VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::seconds(3));
    ASSERT_TRUE(runUntil(settled)) << "a re-verification sent was not answered";
  }
  ASSERT_EQ(payCallCount(), kBacklog)
      << "not every transaction was credited within five re-verification delays: the "
         "re-verifications found no place at the server";
  EXPECT_EQ(failed(), kVerificationsAtServer);
  EXPECT_EQ(emulator.requests(kVerifyPath).size(), kBacklog + kVerificationsAtServer);
  for (const auto& call : recorder->payCalls()) EXPECT_EQ(call.name, "paySuccess");
  EXPECT_EQ(VeskTesting::sorted(store().finished()), VeskTesting::sorted(backlog));
  EXPECT_EQ(emulator.ledger().size(), kBacklog);
}

// A verification that waits its turn goes out as it was made, for the player
// logged in when the store reported the transaction, even when another player
// has logged in by the time it is sent.
TEST_F(ChinaPayBacklog, AWaitingVerificationIsSentForThePlayerOfWhenItWasMade) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  constexpr std::size_t kBacklog = kVerificationsAtServer + 3;
  const Strings backlog = reportBacklog(kBacklog);
  ASSERT_TRUE(heldAtServer(kVerificationsAtServer));

  // Another player logs in while three wait: the user record as that login
  // leaves it.
  VeskEmulator::PassportAccount other;
  other.passportId = other.phone = "13900139000";
  other.uid = "2";
  emulator.addAccount(other);
  const std::string otherToken = emulator.tokenFor(other.passportId).value_or("");
  ASSERT_FALSE(otherToken.empty());
  const auto& user = CHAccountService::shared().currentUser();
  user->setQjUid("u2");
  user->setToken(otherToken);
  user->setCpUid("cp-2");

  forwarder->releaseHeld();
  ASSERT_TRUE(waitForPayCalls(kBacklog));
  const auto verified = emulator.requests(kVerifyPath);
  ASSERT_EQ(verified.size(), kBacklog);
  Strings sent;
  for (const auto& request : verified) {
    const json& params = request.params;
    SCOPED_TRACE(params.value("transactionId", std::string()));
    sent.push_back(params.value("transactionId", std::string()));
    EXPECT_EQ(params["uid"], json("u1"));
    EXPECT_EQ(params["tokenId"], loginToken);
  }
  std::sort(sent.begin(), sent.end());
  Strings expected = backlog;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sent, expected);
}

// An answer that fails by a network error shows its toast; the verification that waited for that
// answer and goes out then leaves the toast up, touches open, as it found it.
TEST_F(ChinaPayBacklog, AFailedAnswersToastStaysWhenTheNextVerificationGoesOut) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  constexpr std::size_t kBacklog = kVerificationsAtServer + 1;
  reportBacklog(kBacklog);
  ASSERT_TRUE(heldAtServer(kVerificationsAtServer));
  emulator.injectFault(kVerifyPath, {503, 0, false, false, ""});
  forwarder->releaseOldest();
  ASSERT_TRUE(runUntil([&] { return logged("3秒后将重新验单"); }));
  ASSERT_TRUE(heldAtServer(kVerificationsAtServer));
  EXPECT_EQ(forwarder->heldBodies().size(), kBacklog) << "the one that waited went out";
  MainQueue::shared().drain();
  EXPECT_FALSE(overlayUp());
  const auto state = VeskPlatform::ProgressHUD::shared().state();
  EXPECT_EQ(state.content, VeskPlatform::ProgressHUD::Content::info);
  EXPECT_EQ(state.status, "网络错误");
  EXPECT_EQ(state.mask, VeskPlatform::ProgressHUD::MaskType::none);

  // Ends what the test holds: the eight at the server are answered and the failed one is verified
  // again, so that no answer reaches a later test of the process (run whole, in any order).
  forwarder->releaseHeld();
  ASSERT_TRUE(advanceUntil([&] { return payCallCount() == kBacklog; }));
}

// A game killed after it was told of a credit and before the transaction was finished hears the
// credit again at its next start. Two game processes in turn on one app folder and one server:
// the first buys through the real store and ends (SIGKILL) as the store is asked to finish, the
// second starts on what the first left. Each game writes what it heard and what the store was
// asked to finish, in order, to a file that outlives it.
namespace {

constexpr const char* kKilledGame = "VESK_CHINA_KILLED_GAME";

void appendLine(const std::string& file, const std::string& line) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

Strings linesOf(const std::string& file) {
  Strings lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The store driver the SDK makes, with a hook on finishing: the finish is written down and then,
// in a game that is to be killed there, the process ends before the store hears of it.
class FinishHook : public IAPProtocol {
 public:
  FinishHook(std::shared_ptr<IAPProtocol> store, std::string file, bool killed)
      : store_(std::move(store)), file_(std::move(file)), killed_(killed) {}
  void queryProductCurrency(const std::string& productId) override {
    store_->queryProductCurrency(productId);
  }
  void requestProduct(const std::string& productId, const std::string& accountToken) override {
    store_->requestProduct(productId, accountToken);
  }
  void finishTransaction(const std::string& transactionId) override {
    appendLine(file_, "finish " + transactionId);
    if (killed_) ::raise(SIGKILL);
    store_->finishTransaction(transactionId);
  }

 private:
  std::shared_ptr<IAPProtocol> store_;
  std::string file_;
  bool killed_;
};

// The game: writes each pay result it hears ("paySuccess <order id>").
class HeardLines : public NullDelegate {
 public:
  explicit HeardLines(std::string file) : file_(std::move(file)) {}
  void onInitNotifierSuccess() override { initialised = true; }
  void onPaySuccessWithResult(const std::string& r) override { hear("paySuccess", r); }
  void onPayFailureWithResult(const std::string& r) override { hear("payFailure", r); }
  void onPayCancelWithResult(const std::string& r) override { hear("payCancel", r); }
  bool initialised = false;
  int heard = 0;

 private:
  void hear(const std::string& name, const std::string& result) {
    const json parsed = json::parse(result, nullptr, false);
    const json order = parsed.is_object() ? parsed.value("order", json::object()) : json();
    appendLine(file_, name + " " + (order.is_object() ? order.value("orderId", "") : ""));
    ++heard;
  }
  std::string file_;
};

const json kStoreOrder = {
    {"productId", "gold_60"}, {"productName", "60 Gold"}, {"productDesc", "gold"},
    {"productQuantity", 1},   {"paidAmount", 6},          {"totalAmount", 6},
    {"productUnitPrice", 6},  {"serverId", "s1"},         {"roleId", "r1"},
    {"gameTradeNo", "G-1"},   {"gameCallbackUrl", ""},    {"zoneId", "z1"},
    {"roleName", "Hero"},     {"roleLevel", "10"},        {"roleVipLevel", "2"}};

}  // namespace

// The game of the test below, in a process of its own; skipped when run otherwise. "buy": buys one
// product and is killed as its transaction is finished. "restart": starts, and ends once it has
// heard a result and the store holds nothing unfinished.
TEST(ChinaPayKilledGame, BuysOrRestarts) {
  const char* setting = std::getenv(kKilledGame);
  if (!setting) GTEST_SKIP() << "the game of ChinaPayKill, which runs it in a process of its own";
  const json game = json::parse(setting);
  const bool buy = game.value("mode", "") == "buy";
  const std::string heardFile = game.value("heard", "");
  VeskPlatform::Bundle::setMainBundlePath(game.value("bundle", ""));
  VeskPlatform::AppContainer::setRoot(game.value("root", ""));
  VeskPlatform::Clock::setCurrent(std::make_shared<VeskPlatform::ManualClock>());
  VeskPlatform::WebEngine::setFactory(VeskPlatform::ScriptedWebEngine::factory());
  VeskPlatform::ScriptedWebEngine::script("http://127.0.0.1:*", {});
  auto facts = VeskPlatform::Device::current();
  facts.systemVersion = game.value("system", "");
  VeskPlatform::Device::setOverride(facts);
  VeskPlatform::StoreKit::Store::Settings store;
  store.signingKeyPath = kDevStorePrivateKeyPath;
  store.recordsDirectory = game.value("records", "");
  VeskPlatform::StoreKit::Store::shared().configure(store);
  setStoreDriverFactoryForTesting([heardFile, buy](bool asynchronous, StoreKitDelegate* delegate) {
    return std::make_shared<FinishHook>(makeStoreDriver(asynchronous, delegate), heardFile, buy);
  });
  LogLines logs;
  const auto logged = [&](const std::string& text) { return !logs.containing(text).empty(); };
  auto delegate = std::make_shared<HeardLines>(heardFile);
  auto& queue = MainQueue::shared();
  const auto runUntil = [&](auto done) { return queue.runUntil(done, std::chrono::seconds(60)); };
  DaduDID::shared().sdkInitialize(delegate);
  ASSERT_TRUE(runUntil([&] { return delegate->initialised; }));
  ASSERT_TRUE(runUntil([&] { return logged("Get passport config ") && logged("预取号"); }));
  const auto& user = CHAccountService::shared().currentUser();
  user->setQjUid("u1");
  user->setToken(game.value("token", ""));
  user->setCpUid("cp-1");
  if (buy) {
    DaduDID::shared().pay(kStoreOrder.dump());
    runUntil([] { return false; });
    ADD_FAILURE() << "the game was not killed at the finish";
  } else {
    // The store finishes on a thread of its own and posts nothing to the main queue then.
    EXPECT_TRUE(runUntil([&] {
      VeskPlatform::StoreKit::Store::shared().waitUntilIdle(std::chrono::milliseconds(20));
      return delegate->heard > 0 &&
             VeskPlatform::StoreKit::Store::shared().unfinishedTransactions().empty();
    }));
  }
  setStoreDriverFactoryForTesting(nullptr);
  VeskPlatform::StoreKit::Store::shared().shutdown();
  VeskPlatform::TaskPool::shutdown();
  setSdkDelegate(nullptr);
}

// Through either store interface (15.4: the transaction observer; 17.2: the asynchronous one).
TEST(ChinaPayKill, ACreditToldThenKilledBeforeItsFinishIsToldAgainAtTheNextStart) {
  for (const std::string system : {"15.4", "17.2"}) {
    SCOPED_TRACE(system);
    VeskEmulator::Emulator emulator;
    VeskEmulator::AppSettings settings;
    settings.channelConfig = {{"enable_storekit2", "true"}};
    emulator.addApp(settings);
    emulator.start();
    auto info = TestApp::defaultInfo();
    info["DaduDIDServerUrl"] = emulator.baseUrl();
    TestApp app(info);
    app.writeBundleFile("StoreCatalogue.json",
                        R"({"products":[{"id":"gold_60","name":"60 Gold","price":"6.00",)"
                        R"("currency":"CNY"}]})");
    const std::string records = app.folder() + "/store-records";
    emulator.setStoreRecords(records);
    VeskEmulator::PassportAccount player;
    player.passportId = player.phone = "13800138000";
    player.uid = "1";
    emulator.addAccount(player);
    const std::string heard = app.folder() + "/heard";
    const auto run = [&](const char* mode) {
      const json game = {
          {"mode", mode},           {"bundle", app.bundlePath()},
          {"root", app.rootPath()}, {"records", records},
          {"system", system},       {"token", emulator.tokenFor(player.passportId).value_or("")},
          {"heard", heard}};
      return startOwnTest("ChinaPayKilledGame.BuysOrRestarts", kKilledGame, game.dump());
    };

    auto buyer = run("buy");
    ASSERT_TRUE(buyer && buyer->started());
    const auto status = buyer->wait(std::chrono::seconds(90));
    if (!status) buyer->kill();
    ASSERT_TRUE(status) << "the buying game did not end";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL)
        << "the buying game was not killed at the finish: status " << *status;
    const auto ledger = emulator.ledger();
    ASSERT_EQ(ledger.size(), 1u);
    const std::string tradeNo = ledger[0].value("tradeNo", "");
    const std::string transaction = ledger[0].value("transactionId", "");
    EXPECT_EQ(linesOf(heard), (Strings{"paySuccess " + tradeNo, "finish " + transaction}))
        << "the game was not told of the credit before its transaction was finished";

    auto restarted = run("restart");
    ASSERT_TRUE(restarted && restarted->started());
    EXPECT_EQ(failureOf(*restarted, std::chrono::seconds(90)), "");
    EXPECT_EQ(linesOf(heard), (Strings{"paySuccess " + tradeNo, "finish " + transaction,
                                       "paySuccess " + tradeNo, "finish " + transaction}))
        << "the credit was not told again at the next start";
    EXPECT_EQ(emulator.ledger().size(), 1u) << "credited once";
    EXPECT_TRUE(emulator.rejections().empty());
    emulator.stop();
  }
}
