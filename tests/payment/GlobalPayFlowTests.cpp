// The Global purchase flow through the facade against the server emulator, with a scripted store
// driver playing the store: the signed order, the check of the store transaction with its retry
// chain, finishing, store failures, transactions of no running purchase, and what the game hears.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Global/GBAccount.h"
#include "Global/GBPayService.h"
#include "ThirdParty/Apple/IAP/StoreDrivers.h"
#include "VeskAPI/DaduDID.h"
#include "VeskAPI/DaduDIDOptions.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/UtilSigning.h"
#include "VeskEmulator/Emulator.h"
#include "facade/FacadeTestSupport.h"
#include "facade/LogLines.h"
#include "payment/FakeStoreDriver.h"
#include "payment/PayTestSupport.h"
#include "platform/HttpTestServer.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ManualClock.h"
#include "platform/network/HTTPSessionTesting.h"
#include "platform/storekit/Store.h"
#include "support/ChildProcess.h"
#include "support/NumberTexts.h"
#include "support/ProxyListener.h"
#include "support/ReferenceCrypto.h"
#include "support/StoreRecords.h"
#include "support/TestApp.h"
#include "testing/VeskDevKeys.h"

using namespace VeskAPI;
using namespace VeskTesting;
using nlohmann::json;
using Strings = std::vector<std::string>;
using VeskPlatform::MainQueue;
using Origin = StoreReportContext::Origin;
namespace Reference = VeskTesting::Reference;

namespace {

const json kOrder = {{"goods_id", "gold_60"}, {"cp_order_id", "CP-1"}, {"orderId", "O-1"},
                     {"tradeNo", "TR-1"},     {"amount", "0.99"},      {"sign", "from-game"}};

StoreReportContext report(const std::string& transactionId, const std::string& productId,
                          Origin origin = Origin::purchase) {
  StoreReportContext context;
  context.origin = origin;
  context.transactionId = transactionId;
  context.productId = productId;
  return context;
}

// A fault of the next `count` requests: an HTTP status, a refusal code or a body that is no JSON.
VeskEmulator::Fault fault(int status, const std::string& serverCode, bool malformed = false,
                          int count = 1) {
  VeskEmulator::Fault f;
  f.status = status;
  f.serverCode = serverCode;
  f.malformedBody = malformed;
  f.count = count;
  return f;
}

class GlobalPay : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeStoreDriver::install();
    emulator.start();
    app = std::make_unique<TestApp>(globalInfo());
    storeRecords = app->folder() + "/store-records";
    emulator.setStoreRecords(storeRecords);
    auto config = globalConfigFile();
    config["project"]["sdk_host_domain"] = emulator.baseUrl();
    app->writeBundleFile("dadudid_config.json", config.dump());
    logs = std::make_unique<LogLines>();
  }
  void TearDown() override {
    const auto rejections = emulator.rejections();
    EXPECT_TRUE(rejections.empty()) << rejections.front().path << ": " << rejections.front().reason;
    // The pay service is the process's: a purchase the store is still buying ends as the
    // player's cancel and one being checked runs to its end, so that a later test of the process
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

  // Starts the Global flavour and logs a guest in at the emulator.
  void startLoggedIn() {
    recorder->listenToPayEvents();
    DaduDID::shared().sdkInitialize(DaduDIDOptions(), recorder);
    ASSERT_TRUE(runUntil([&] { return !recorder->calls().empty(); }));
    DaduDID::shared().accountLogin(R"({"accountType":"1"})", nullptr);
    ASSERT_TRUE(runUntil([&] { return recorder->calls().size() == 2; }));
    ASSERT_EQ(recorder->calls()[1].name, "loginSuccess");
    ASSERT_FALSE(GBAccount::shared().token().empty());
    start = recorder->timeline().size();
  }

  static FakeStoreDriver& store() { return *FakeStoreDriver::current(); }
  static StoreKitDelegate& storeDelegate() { return *FakeStoreDriver::current()->delegate; }
  static GBPayService& service() { return GBPayService::shared(); }
  static long timesAsked(const std::string& call) {
    const auto calls = store().calls();
    return std::count(calls.begin(), calls.end(), call);
  }
  std::size_t payCallCount() const { return recorder->payCalls().size(); }
  bool waitForPayCalls(std::size_t count) {
    return runUntil([&] { return payCallCount() >= count; });
  }
  json lastResult() const { return json::parse(recorder->payCalls().back().result); }

  // Pays `order` until the store is asked to buy it.
  void payUntilStorePurchase(const json& order = kOrder) {
    const std::string buy = "buy " + order.value("goods_id", std::string());
    const long before = timesAsked(buy);
    DaduDID::shared().pay(order.dump());
    ASSERT_TRUE(runUntil([&] { return timesAsked(buy) > before; }));
    ASSERT_TRUE(service().isPurchasing());
  }
  std::string charge(const std::string& productId) {
    const std::string transactionId = std::to_string(++lastTransaction);
    StoreRecords::write(storeRecords, StoreRecords::payload(transactionId, productId));
    return transactionId;
  }
  void reportPurchased(const std::string& transactionId, const StoreReportContext& context) {
    std::thread([&] { storeDelegate().paySuccessResult(transactionId, "US", context); }).join();
  }
  void reportFailed(IAPFailureStatus status, const std::optional<StoreError>& error,
                    const StoreReportContext& context) {
    std::thread([&] { storeDelegate().payFailedStatus(status, error, context); }).join();
  }
  // Moves the clock past each pending 3 s retry until `count` checks were sent.
  bool runChecks(std::size_t count) {
    const std::string path = "/pchannel/order/channel_pay/";
    return advanceUntil([&] { return emulator.requests(path).size() >= count; });
  }

  VeskEmulator::Emulator emulator;
  std::unique_ptr<TestApp> app;
  std::unique_ptr<LogLines> logs;
  std::shared_ptr<PayRecorder> recorder = std::make_shared<PayRecorder>();
  std::size_t start = 0;
  std::string storeRecords;
  long lastTransaction = 3000000000;
};

}  // namespace

TEST_F(GlobalPay, APurchaseIsCheckedThenFinishedAndTheGameToldOnTheMainThread) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  EXPECT_EQ(store().calls(), Strings{"buy gold_60"});  // no account token

  const auto created = emulator.requests("/pchannel/order/create");
  ASSERT_EQ(created.size(), 1u);
  const json& order = created[0].params;
  EXPECT_EQ(order["app_channel"], "7");
  EXPECT_EQ(order["release_version"], "7");
  EXPECT_EQ(order["uid"], std::to_string(GBAccount::shared().userID()));
  EXPECT_EQ(order["cp_uid"], std::to_string(GBAccount::shared().cpUid()));
  EXPECT_EQ(order["cp_order_id"], "CP-1");
  EXPECT_NE(order["sign"], "from-game");
  // Every member of the order: the game's, the player's and the app's, the device's, the sign.
  json expectedOrder = kOrder;
  expectedOrder.update({{"app_channel", "7"},
                        {"access_token", GBAccount::shared().token()},
                        {"release_version", "7"},
                        {"uid", std::to_string(GBAccount::shared().userID())},
                        {"cp_uid", std::to_string(GBAccount::shared().cpUid())},
                        {"client_plat", "iOS"},
                        {"sdk_version", "2.6.18"},
                        {"app_id", "1001"},
                        {"phone_model", Util::getDeviceModel()},
                        {"client_info", Util::clientInfoJson()},
                        {"device_id", Util::deviceID()}});
  expectedOrder.erase("sign");
  json sentOrder = order;
  sentOrder.erase("sign");
  EXPECT_EQ(sentOrder, expectedOrder);

  // A store-country change neither stops the purchase nor reaches the server.
  bool goesOn = false;
  std::thread([&] {
    goesOn = storeDelegate().shouldContinuePayment("JP");
    storeDelegate().didchangeRegion("JP");
  }).join();
  MainQueue::shared().drain();
  EXPECT_TRUE(goesOn);

  const std::string transaction = charge("gold_60");
  reportPurchased(transaction, report(transaction, "gold_60"));
  EXPECT_TRUE(store().finished().empty());
  ASSERT_TRUE(waitForPayCalls(1));

  EXPECT_EQ(store().finished(), Strings{transaction});
  EXPECT_FALSE(service().isPurchasing());
  const auto checks = emulator.requests("/pchannel/order/channel_pay/1001/7/1/1");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].params["transactionId"], transaction);
  EXPECT_EQ(checks[0].params["releaseVersion"], "7");
  EXPECT_EQ(checks[0].params["appChannel"], "7");
  EXPECT_EQ(checks[0].params["orderId"], "O-1");
  // The check carries every member of the order and the three of the check.
  json expectedCheck = order;
  expectedCheck.update(
      {{"releaseVersion", "7"}, {"transactionId", transaction}, {"appChannel", "7"}});
  expectedCheck.erase("sign");
  json sentCheck = checks[0].params;
  sentCheck.erase("sign");
  EXPECT_EQ(sentCheck, expectedCheck);
  // The check is the signed order signed again: its signature covers the order's "sign", which
  // it then replaces.
  json withOrderSign = checks[0].params;
  withOrderSign["sign"] = order["sign"];
  EXPECT_EQ(checks[0].params["sign"], Util::getSignStringWithDict(withOrderSign));
  json orderOnly = withOrderSign;
  for (const char* key : {"sign", "releaseVersion", "transactionId", "appChannel"})
    orderOnly.erase(key);
  EXPECT_EQ(order["sign"], Util::getSignStringWithDict(orderOnly));
  ASSERT_EQ(emulator.ledger().size(), 1u);
  EXPECT_EQ(emulator.ledger()[0]["flavour"], "global");

  // Only the pay start is tracked, and no pay event is posted.
  EXPECT_EQ(recorder->timelineFrom(start), (Strings{"step 2001 pay_start", "paySuccess"}));
  EXPECT_TRUE(recorder->payCalls().back().onMainThread);
  const json result = lastResult();
  EXPECT_EQ(result["sdk"], json({{"code", 0}, {"msg", ""}}));
  EXPECT_EQ(result["channel"], json({{"code", 999}, {"msg", ""}}));
  EXPECT_EQ(result["order"], json({{"orderId", "TR-1"}, {"gameTradeNo", "CP-1"}}));
  EXPECT_EQ(result["product"]["goods_id"], "gold_60");
  EXPECT_EQ(result["product"]["transactionId"], transaction);
  EXPECT_FALSE(result["product"].contains("access_token"));
  EXPECT_FALSE(result["product"].contains("sign"));
  EXPECT_TRUE(logs->containing(GBAccount::shared().token()).empty());

  // A second purchase is accepted now; one while it runs is not.
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  DaduDID::shared().pay(kOrder.dump());
  MainQueue::shared().drain();
  EXPECT_EQ(emulator.requests("/pchannel/order/create").size(), 2u);
  EXPECT_EQ(payCallCount(), 1u);
}

// A developer's machine often names a proxy in the environment: the configuration, the login, the
// order and the check still go straight to the local servers, never in clear to the proxy.
TEST_F(GlobalPay, WithAProxyInTheEnvironmentTheSessionGoesStraightToTheLocalServers) {
  RecordingListener proxy;
  ASSERT_TRUE(proxy.listening());
  {
    ProxyEnvironment environment(proxy.url());
    ASSERT_NO_FATAL_FAILURE(startLoggedIn());
    ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
    const std::string transaction = charge("gold_60");
    reportPurchased(transaction, report(transaction, "gold_60"));
    ASSERT_TRUE(waitForPayCalls(1));
    EXPECT_EQ(store().finished(), Strings{transaction});
  }
  EXPECT_EQ(recorder->timelineFrom(start), (Strings{"step 2001 pay_start", "paySuccess"}));
  EXPECT_EQ(emulator.ledger().size(), 1u);
  EXPECT_EQ(proxy.requestLines(), Strings{});
}

// Order creation that fails ends the purchase with the failure result, the parameters (without
// token and signature) as its product.
TEST_F(GlobalPay, AFailedOrderCreationEndsThePurchase) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  struct Case {
    const char* name;
    VeskEmulator::Fault fault;
    json sdk;
  } cases[] = {
      {"refused", fault(0, "3001"), {{"code", 3001}, {"msg", "injected failure"}}},
      {"unreachable", fault(503, ""), {{"code", 400}, {"msg", "网络错误"}}},
      {"not JSON", fault(0, "", true), {{"code", 400}, {"msg", "网络错误"}}},
  };
  std::size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emulator.injectFault("/pchannel/order/create", c.fault);
    DaduDID::shared().pay(kOrder.dump());
    ASSERT_TRUE(waitForPayCalls(++count));
    EXPECT_FALSE(service().isPurchasing());
    const json result = lastResult();
    EXPECT_EQ(recorder->payCalls().back().name, "payFailure");
    EXPECT_EQ(result["sdk"], c.sdk);
    EXPECT_EQ(result["order"], json({{"orderId", ""}, {"gameTradeNo", "CP-1"}}));
    EXPECT_EQ(result["product"]["app_channel"], "7");
    EXPECT_FALSE(result["product"].contains("access_token"));
    EXPECT_FALSE(result["product"].contains("sign"));
  }
  EXPECT_TRUE(store().calls().empty());
}

// A refused or unsent check is sent again every 3 s, five times; the purchase stays under way
// until the chain ends, and the transaction stays unfinished when it is given up.
TEST_F(GlobalPay, FailedChecksAreRetriedFiveTimesWhileThePurchaseStaysUnderWay) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  struct Case {
    const char* name;
    VeskEmulator::Fault fault;
    json sdk;
  } cases[] = {
      {"refused", fault(0, "1003", false, 6), {{"code", 1003}, {"msg", "injected failure"}}},
      {"unreachable", fault(503, "", false, 6), {{"code", 400}, {"msg", "网络错误"}}},
  };
  std::size_t count = 0;
  std::size_t checks = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
    emulator.injectFault("/pchannel/order/channel_pay/", c.fault);
    const std::string transaction = charge("gold_60");
    reportPurchased(transaction, report(transaction, "gold_60"));
    for (std::size_t sent = 1; sent <= 6; ++sent) {
      ASSERT_TRUE(runChecks(checks + sent));
      EXPECT_TRUE(service().isPurchasing()) << sent;
      DaduDID::shared().pay(kOrder.dump());  // refused while the chain runs
    }
    checks += 6;
    // The sixth reply arrives in its own time; 3 s after it the chain gives up. Move the clock on
    // until it has (a timer pending before that reply is handled is not the last one).
    ++count;
    ASSERT_TRUE(advanceUntil([&] { return payCallCount() >= count; }));
    EXPECT_EQ(emulator.requests("/pchannel/order/channel_pay/").size(), checks);
    EXPECT_FALSE(service().isPurchasing());
    EXPECT_EQ(recorder->payCalls().back().name, "payFailure");
    EXPECT_EQ(lastResult()["sdk"], c.sdk);
    EXPECT_EQ(lastResult()["order"], json({{"orderId", ""}, {"gameTradeNo", "CP-1"}}));
    EXPECT_TRUE(store().finished().empty());
  }
  EXPECT_EQ(emulator.requests("/pchannel/order/create").size(), 2u);
  EXPECT_TRUE(logged("尝试第5次"));
  EXPECT_FALSE(logged("尝试第6次"));
}

// A check goes out again 3 s after the failed reply: nothing a moment before, one request at the
// time, after a refusal and after a network failure alike.
TEST_F(GlobalPay, ACheckIsSentAgainThreeSecondsAfterTheFailedReplyAndNotBefore) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  const std::string path = "/pchannel/order/channel_pay/";
  struct Case {
    const char* name;
    VeskEmulator::Fault fault;
  } cases[] = {{"refused", fault(0, "1003")}, {"unreachable", fault(503, "")}};
  std::size_t sent = 0;
  std::size_t outcomes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
    emulator.injectFault(path, c.fault);
    const std::string transaction = charge("gold_60");
    reportPurchased(transaction, report(transaction, "gold_60"));
    // The failed reply has been handled once the next check is scheduled.
    ASSERT_TRUE(runUntil([&] { return logs->containing("校验订单失败").size() == outcomes + 1; }));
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

// The server refuses the token of the login of now: the same guest logged in on another device,
// which this device cannot know of. That is a refusal like any other: the check is sent again
// five times, then the game hears the failure with the server's code and reason, the transaction
// stays unfinished, and the login goes on, so the store's next delivery of the transaction is
// checked again at once.
TEST_F(GlobalPay, ARefusalOfTheTokenOfTheLoginOfNowIsRetriedThenTold) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  const std::string token = GBAccount::shared().token();
  const json deviceLogin = emulator.requests("/uout/auth/device").front().params;
  const auto loginElsewhere = [&] {
    httplib::Params form;
    for (const auto& [key, value] : deviceLogin.items())
      form.emplace(key, value.get<std::string>());
    const auto reply =
        httplib::Client("127.0.0.1", emulator.port()).Post("/uout/auth/device", form);
    ASSERT_TRUE(reply);
    ASSERT_EQ(json::parse(reply->body).value("code", -1), 0) << reply->body;
  };
  const std::string path = "/pchannel/order/channel_pay/";
  struct Case {
    const char* name;
    bool gamesPurchase;
    json order;  // of the failure result
  } cases[] = {
      {"the game's purchase", true, {{"orderId", ""}, {"gameTradeNo", "CP-1"}}},
      {"a transaction the store hands over", false, {{"orderId", ""}, {"gameTradeNo", ""}}},
  };
  std::size_t told = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.gamesPurchase) {
      ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
    }
    ASSERT_NO_FATAL_FAILURE(loginElsewhere());
    const std::size_t checksBefore = emulator.requests(path).size();
    const std::string transaction = charge("gold_60");
    reportPurchased(transaction, report(transaction, "gold_60",
                                        c.gamesPurchase ? Origin::purchase : Origin::update));
    for (std::size_t sent = 1; sent <= 6; ++sent) {
      ASSERT_TRUE(runChecks(checksBefore + sent)) << "check " << sent << " not sent";
      EXPECT_EQ(payCallCount(), told) << "told before the last check";
    }
    ASSERT_TRUE(advanceUntil([&] { return payCallCount() > told; }))
        << "no result after the retries";
    ++told;
    EXPECT_EQ(recorder->payCalls().back().name, "payFailure");
    EXPECT_EQ(lastResult()["sdk"], json({{"code", 1001}, {"msg", "invalid access_token"}}));
    EXPECT_EQ(lastResult()["channel"], json({{"code", 999}, {"msg", ""}}));
    EXPECT_EQ(lastResult()["order"], c.order);
    EXPECT_EQ(lastResult()["product"].value("transactionId", std::string()), transaction);
    EXPECT_FALSE(service().isPurchasing());
    EXPECT_TRUE(store().finished().empty());
    const auto checks = emulator.requests(path);
    ASSERT_EQ(checks.size(), checksBefore + 6) << "sent once and again five times";
    for (std::size_t i = checksBefore; i < checks.size(); ++i)
      EXPECT_EQ(checks[i].params["access_token"], token) << i;

    // The store delivers the transaction again: it is checked for the login of now, and told.
    reportPurchased(transaction, report(transaction, "gold_60", Origin::update));
    ASSERT_TRUE(runUntil([&] { return emulator.requests(path).size() > checksBefore + 6; }))
        << "the store's next delivery sent no check";
    EXPECT_EQ(emulator.requests(path).back().params["transactionId"], transaction);
    for (std::size_t sent = 7; sent <= 12; ++sent) ASSERT_TRUE(runChecks(checksBefore + sent));
    ASSERT_TRUE(advanceUntil([&] { return payCallCount() > told; }));
    ++told;
    EXPECT_EQ(lastResult()["sdk"]["code"], 1001);
    EXPECT_EQ(emulator.requests(path).size(), checksBefore + 12);
  }
  EXPECT_TRUE(store().finished().empty());
  EXPECT_TRUE(emulator.ledger().empty());
  EXPECT_EQ(GBAccount::shared().token(), token) << "the SDK heard of no end of the login";
}

TEST_F(GlobalPay, StoreFailuresAndTheCancelEndThePurchase) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  struct Case {
    IAPFailureStatus status;
    std::optional<StoreError> error;
    const char* text;
    std::int64_t channelCode;
    const char* channelMsg;
  } cases[] = {
      {IAPFailureStatus::productRequestFailed, StoreError{"SKErrorDomain", 0, "offline"},
       "请求商品信息失败", 0, "offline"},
      {IAPFailureStatus::productNotFound, std::nullopt, "待购买的商品不存在", 999, ""},
      {IAPFailureStatus::noReceiptOrTransaction, std::nullopt, "当前订单交易无效", 999, ""},
      {IAPFailureStatus::paymentFailed, std::nullopt, "支付失败", 999, ""},
      {IAPFailureStatus::paymentsNotAllowed, std::nullopt, "请先开启应用内付费购买功能", 999, ""},
      {IAPFailureStatus::notSoldInStorefront, std::nullopt, "当前国家和地区无法购买此商品", 999,
       ""},
      {IAPFailureStatus::transactionUnverified, StoreError{"VerificationError", 4, "bad"},
       "订单验证失败", 4, "bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
    const auto before = recorder->timeline().size();
    reportFailed(c.status, c.error, report("", "gold_60"));
    ASSERT_TRUE(waitForPayCalls(payCallCount() + 1));
    EXPECT_FALSE(service().isPurchasing());
    EXPECT_EQ(recorder->timelineFrom(before),
              (Strings{"step 2013 pay_fail_channel", "payFailure"}));
    const json result = lastResult();
    EXPECT_EQ(result["sdk"], json({{"code", 200050}, {"msg", c.text}}));
    EXPECT_EQ(result["channel"], json({{"code", c.channelCode}, {"msg", c.channelMsg}}));
    EXPECT_EQ(result["order"], json({{"orderId", "O-1"}, {"gameTradeNo", "CP-1"}}));
    EXPECT_TRUE(recorder->payCalls().back().onMainThread);
  }
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  reportFailed(IAPFailureStatus::cancelled, std::nullopt, report("", "gold_60"));
  ASSERT_TRUE(waitForPayCalls(payCallCount() + 1));
  EXPECT_EQ(recorder->payCalls().back().name, "payCancel");
  const json cancel = lastResult();
  EXPECT_EQ(cancel["orderId"], "O-1");
  EXPECT_EQ(cancel["gameTradeNo"], "CP-1");
  EXPECT_FALSE(cancel["product"].contains("access_token"));
  EXPECT_TRUE(store().finished().empty());
}

// A transaction of another product is checked with its own data and finished, and the running
// purchase goes on; its credit reaches the game with its own product, whether a purchase runs or
// not; an unverified update while the purchase runs is not told, one with no purchase running is
// told once.
TEST_F(GlobalPay, OtherTransactionsAreCheckedOnTheirOwn) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  const auto before = recorder->timeline().size();
  const std::string old = charge("gold_300");
  reportPurchased(old, report(old, "gold_300", Origin::update));
  reportFailed(IAPFailureStatus::transactionUnverified, std::nullopt,
               report("1", "gold_300", Origin::update));
  // A credit is told in the main-queue task that finishes its transaction.
  ASSERT_TRUE(runUntil([&] { return store().finished().size() == 1; }));
  EXPECT_TRUE(service().isPurchasing());
  ASSERT_EQ(recorder->timelineFrom(before), Strings{"paySuccess"});
  EXPECT_EQ(lastResult()["order"], json({{"orderId", ""}, {"gameTradeNo", ""}}));
  EXPECT_EQ(lastResult()["product"]["goods_id"], "gold_300");
  const auto checks = emulator.requests("/pchannel/order/channel_pay/");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].params["goods_id"], "gold_300");
  EXPECT_FALSE(checks[0].params.contains("cp_order_id"));

  const std::string mine = charge("gold_60");
  reportPurchased(mine, report(mine, "gold_60"));
  ASSERT_TRUE(waitForPayCalls(2));
  EXPECT_EQ(lastResult()["order"]["gameTradeNo"], "CP-1");

  const std::string late = charge("gold_300");
  reportPurchased(late, report(late, "gold_300", Origin::update));
  ASSERT_TRUE(waitForPayCalls(3));
  EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");
  EXPECT_EQ(lastResult()["order"], json({{"orderId", ""}, {"gameTradeNo", ""}}));
  EXPECT_EQ(lastResult()["product"]["goods_id"], "gold_300");
  for (int i = 0; i < 2; ++i) {
    reportFailed(IAPFailureStatus::transactionUnverified, std::nullopt,
                 report("2", "gold_300", Origin::update));
  }
  MainQueue::shared().drain();
  EXPECT_EQ(payCallCount(), 4u);
  EXPECT_EQ(lastResult()["sdk"], json({{"code", 200050}, {"msg", "订单验证失败"}}));
  EXPECT_EQ(emulator.ledger().size(), 3u);
}

// A kept transaction whose product id was damaged, which the store signs without a price: the
// server refuses the unknown product at every check, and the game hears a failure of that
// transaction with the server's code and reason, never a success. It stays unfinished, so a later
// delivery of it is checked again.
TEST_F(GlobalPay, ATransactionOfAProductTheStoreDoesNotSellIsToldAsAFailure) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  const std::string damaged = std::to_string(++lastTransaction);
  StoreRecords::write(storeRecords, StoreRecords::payload(damaged, "g1ld_60", "", "", ""));
  reportPurchased(damaged, report(damaged, "g1ld_60", Origin::update));
  // Checked, then checked again five times 3 s apart, then told.
  ASSERT_TRUE(advanceUntil([&] { return payCallCount() >= 1; }));
  MainQueue::shared().drain();
  const auto told = recorder->payCalls();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].name, "payFailure");
  const json result = json::parse(told[0].result);
  EXPECT_EQ(result["sdk"], json({{"code", 1005}, {"msg", "unknown product \"g1ld_60\""}}));
  EXPECT_EQ(result["product"]["goods_id"], "g1ld_60");
  EXPECT_EQ(emulator.requests("/pchannel/order/channel_pay/").size(), 6u);
  EXPECT_TRUE(store().finished().empty());
  EXPECT_TRUE(emulator.ledger().empty());
}

// A transaction kept from an earlier run reaches the app as it starts, before anybody is logged
// in; the server checks transactions with the player's access token, so it waits for the login.
TEST_F(GlobalPay, ATransactionArrivingBeforeTheLoginIsCheckedAfterIt) {
  recorder->listenToPayEvents();
  DaduDID::shared().sdkInitialize(DaduDIDOptions(), recorder);
  ASSERT_TRUE(runUntil([&] { return !recorder->calls().empty(); }));
  const std::string kept = charge("gold_60");
  reportPurchased(kept, report(kept, "gold_60", Origin::update));
  reportPurchased(kept, report(kept, "gold_60", Origin::update));  // delivered twice: one check
  MainQueue::shared().drain();
  EXPECT_TRUE(logged("交易等待登录后校验"));
  EXPECT_TRUE(emulator.requests("/pchannel/order/channel_pay/").empty());
  EXPECT_TRUE(store().finished().empty());

  DaduDID::shared().accountLogin(R"({"accountType":"1"})", nullptr);
  ASSERT_TRUE(runUntil([&] { return store().finished().size() == 1; }));
  EXPECT_EQ(store().finished(), Strings{kept});
  const auto checks = emulator.requests("/pchannel/order/channel_pay/");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].params["transactionId"], kept);
  ASSERT_EQ(emulator.ledger().size(), 1u);
  EXPECT_EQ(emulator.ledger()[0]["transactionId"], kept);
  ASSERT_TRUE(waitForPayCalls(1));
  EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");
}

// A long backlog that reached the app before the login (kept by earlier runs): after the login
// every transaction is checked once, for that player, in the order it arrived, a slice per
// main-queue task after the login's own, and each is finished and told to the game.
namespace {
std::atomic<long> gTasksRun{0};  // main-queue tasks run since the test began counting

// The log line of a slice of the waiting checks names the slice's transactions.
const std::string kSliceLine = "校验排队的交易";
// Those transaction ids, in the order sent.
Strings idsInSliceLine(const std::string& line) {
  Strings ids;
  for (std::size_t at = line.find("\"", line.find("transaction-ids")); at != std::string::npos;
       at = line.find('"', line.find('"', at + 1) + 1)) {
    ids.push_back(line.substr(at + 1, line.find('"', at + 1) - at - 1));
  }
  return ids;
}
// At most this many of those checks wait for the server's first answer at a time, so a slice is
// never longer.
constexpr std::size_t kChecksAtServer = 8;

// Notes in which main-queue task the game hears of the login.
class LoginTaskRecorder : public PayRecorder {
 public:
  void onAccountLoginSuccess() override {
    loginTask = gTasksRun.load();
    PayRecorder::onAccountLoginSuccess();
  }
  std::atomic<long> loginTask{-1};
};
}  // namespace

TEST_F(GlobalPay, TransactionsThatWaitedForTheLoginAreCheckedOnceInOrderASliceAtATime) {
  const auto watcher = std::make_shared<LoginTaskRecorder>();
  recorder = watcher;
  recorder->listenToPayEvents();
  DaduDID::shared().sdkInitialize(DaduDIDOptions(), recorder);
  ASSERT_TRUE(runUntil([&] { return !recorder->calls().empty(); }));
  Strings kept;
  std::map<std::string, std::string> productOf;
  for (int i = 0; i < 40; ++i) {
    const std::string product = i % 3 == 0 ? "gold_300" : "gold_60";
    kept.push_back(charge(product));
    productOf[kept.back()] = product;
    reportPurchased(kept.back(), report(kept.back(), product, Origin::update));
  }
  MainQueue::shared().drain();
  ASSERT_TRUE(emulator.requests("/pchannel/order/channel_pay/").empty());

  // Which main-queue task logs each slice of checks, and which one tells the game of the login.
  const std::string& sliceLine = kSliceLine;
  std::mutex mutex;
  std::vector<std::pair<long, std::string>> slices;
  logs.reset();  // one observer of the system log at a time
  logs = std::make_unique<LogLines>([&](const std::string& line) {
    if (line.find(sliceLine) == std::string::npos) return;
    std::lock_guard<std::mutex> lock(mutex);
    slices.emplace_back(gTasksRun.load(), line);
  });
  gTasksRun = 0;
  MainQueue::setTaskObserver([](VeskPlatform::Duration) { ++gTasksRun; });
  DaduDID::shared().accountLogin(R"({"accountType":"1"})", nullptr);
  ASSERT_TRUE(runUntil([&] { return recorder->calls().size() >= 2; }));
  ASSERT_EQ(recorder->calls()[1].name, "loginSuccess");
  const long loginTask = watcher->loginTask;
  ASSERT_TRUE(runUntil([&] { return store().finished().size() == kept.size(); }));
  ASSERT_TRUE(waitForPayCalls(kept.size()));
  MainQueue::setTaskObserver(nullptr);

  // Sent in arrival order, at most eight to a task (as many as may wait at the server), none in
  // the login's task, each slice in a later task than the one before.
  Strings sent;
  long lastTask = loginTask;
  for (const auto& [task, line] : slices) {
    SCOPED_TRACE(line);
    EXPECT_GT(task, lastTask) << "after the login's task and the slice before";
    lastTask = task;
    const Strings ids = idsInSliceLine(line);
    EXPECT_GE(ids.size(), 1u);
    EXPECT_LE(ids.size(), kChecksAtServer);
    sent.insert(sent.end(), ids.begin(), ids.end());
  }
  EXPECT_GE(slices.size(), 3u);
  EXPECT_EQ(sent, kept);

  // Each checked once, for the player of the login, with the transaction's own product.
  const auto checks = emulator.requests("/pchannel/order/channel_pay/");
  Strings checked;
  for (const auto& check : checks) checked.push_back(check.params["transactionId"]);
  std::sort(checked.begin(), checked.end());
  Strings expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(checked, expected);
  for (const auto& check : checks) {
    const std::string id = check.params["transactionId"];
    json members = check.params;
    members.erase("sign");
    EXPECT_EQ(members, json({{"app_channel", "7"},
                             {"access_token", GBAccount::shared().token()},
                             {"release_version", "7"},
                             {"uid", std::to_string(GBAccount::shared().userID())},
                             {"cp_uid", std::to_string(GBAccount::shared().cpUid())},
                             {"goods_id", productOf[id]},
                             {"client_plat", "iOS"},
                             {"sdk_version", "2.6.18"},
                             {"app_id", "1001"},
                             {"phone_model", Util::getDeviceModel()},
                             {"client_info", Util::clientInfoJson()},
                             {"device_id", Util::deviceID()},
                             {"releaseVersion", "7"},
                             {"transactionId", id},
                             {"appChannel", "7"}}))
        << id;
  }
  Strings finished = store().finished();
  std::sort(finished.begin(), finished.end());
  EXPECT_EQ(finished, expected);
  EXPECT_EQ(emulator.ledger().size(), kept.size());
  for (const auto& call : recorder->payCalls()) EXPECT_EQ(call.name, "paySuccess");
}

// A backlog the store hands over while a player is logged in (the store still delivering what
// earlier runs left when the login ends) waits in the same line: sent in the order it arrived, at
// most eight at the server at a time, each checked once for that player, finished and credited.
TEST_F(GlobalPay, ABacklogArrivingAfterTheLoginIsSentASliceAtATimeInOrder) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  Strings sent;
  std::vector<std::size_t> unansweredAtSlice;  // checks sent and not credited as a slice goes
  const std::string path = "/pchannel/order/channel_pay/";
  logs.reset();  // one observer of the system log at a time
  logs = std::make_unique<LogLines>([&](const std::string& line) {
    if (line.find(kSliceLine) == std::string::npos) return;
    const Strings ids = idsInSliceLine(line);
    sent.insert(sent.end(), ids.begin(), ids.end());
    unansweredAtSlice.push_back(sent.size() - store().finished().size());
  });
  Strings kept;
  for (int i = 0; i < 40; ++i) {
    kept.push_back(charge("gold_60"));
    reportPurchased(kept.back(), report(kept.back(), "gold_60", Origin::update));
  }
  ASSERT_TRUE(runUntil([&] { return store().finished().size() == kept.size(); }));
  ASSERT_TRUE(waitForPayCalls(kept.size()));
  logs.reset();
  logs = std::make_unique<LogLines>();

  EXPECT_EQ(sent, kept) << "in the order they arrived";
  EXPECT_GE(unansweredAtSlice.size(), 5u);
  for (const std::size_t unanswered : unansweredAtSlice) EXPECT_LE(unanswered, kChecksAtServer);
  const auto checks = emulator.requests(path);
  ASSERT_EQ(checks.size(), kept.size());
  for (const auto& check : checks) {
    EXPECT_EQ(check.params["access_token"], GBAccount::shared().token());
    EXPECT_EQ(check.params["uid"], std::to_string(GBAccount::shared().userID()));
  }
  EXPECT_EQ(emulator.ledger().size(), kept.size());
  for (const auto& call : recorder->payCalls()) EXPECT_EQ(call.name, "paySuccess");
}

// The account record changes while checks that a login started still wait for their turn: it is
// cleared on this device only (the server still takes the login's token, and the pay service heard
// of no login's end), or another player logs in (which ends the login before it). Every one of
// them goes out once, in the order the transactions arrived, for the player of the login in whose
// time its turn comes, and is credited to that player; none goes out for nobody. The change comes
// as the first slice goes out (in that main-queue task, right after it is logged), so the rest of
// them are certain to wait.
TEST_F(GlobalPay, ChecksThatWaitedForTheLoginGoOutForTheLoginOfTheirTurn) {
  recorder->listenToPayEvents();
  DaduDID::shared().sdkInitialize(DaduDIDOptions(), recorder);
  ASSERT_TRUE(runUntil([&] { return !recorder->calls().empty(); }));
  // The other player: logged in at the server through Game Center, then signed out on this device
  // only, so that what the SDK might send for it would be credited to it.
  DaduDID::shared().accountLogin(R"({"accountType":"5"})", nullptr);  // the kit's own player
  ASSERT_TRUE(runUntil([&] { return recorder->calls().size() == 2; }));
  ASSERT_EQ(recorder->calls()[1].name, "loginSuccess");
  struct Player {
    std::string token;
    std::int64_t userID = 0;
    std::int64_t cpUid = 0;
  };
  const Player other{GBAccount::shared().token(), GBAccount::shared().userID(),
                     GBAccount::shared().cpUid()};
  GBAccount::shared().clear();

  struct Case {
    const char* name;
    std::function<void()> change;  // on the main thread, as the first slice is logged
    bool restForTheNextPlayer;     // the checks after the first slice are the other player's
  };
  const std::vector<Case> cases = {
      {"the record is cleared on this device only", [] { GBAccount::shared().clear(); }, false},
      {"another player logs in",
       [&] {
         // What a login's reply does to the account record, then the login's own call.
         GBAccount::shared().setToken(other.token);
         GBAccount::shared().setUserID(other.userID);
         GBAccount::shared().setCpUid(other.cpUid);
         service().accountDidLogIn();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(GBAccount::shared().token().empty()) << "nobody is logged in as they arrive";
    Strings kept;
    for (int i = 0; i < 20; ++i) {
      kept.push_back(charge("gold_60"));
      reportPurchased(kept.back(), report(kept.back(), "gold_60", Origin::update));
    }
    MainQueue::shared().drain();
    const auto checksBefore = emulator.requests("/pchannel/order/channel_pay/").size();
    const auto creditsBefore = emulator.ledger().size();
    const auto finishedBefore = store().finished().size();

    Strings sent;
    std::optional<Player> loggedIn;
    std::size_t leftAtChange = 0;
    Strings sentBeforeChange;
    logs.reset();  // one observer of the system log at a time
    logs = std::make_unique<LogLines>([&](const std::string& line) {
      if (line.find(kSliceLine) == std::string::npos) return;
      const Strings ids = idsInSliceLine(line);
      sent.insert(sent.end(), ids.begin(), ids.end());
      if (loggedIn) return;
      loggedIn = Player{GBAccount::shared().token(), GBAccount::shared().userID(),
                        GBAccount::shared().cpUid()};
      leftAtChange = kept.size() - sent.size();
      sentBeforeChange = sent;
      c.change();
    });
    DaduDID::shared().accountLogin(R"({"accountType":"1"})", nullptr);
    const std::string path = "/pchannel/order/channel_pay/";
    ASSERT_TRUE(
        runUntil([&] { return emulator.requests(path).size() >= checksBefore + kept.size(); }));
    ASSERT_TRUE(loggedIn);
    EXPECT_GT(leftAtChange, 0u) << "none waited when the player changed";
    EXPECT_NE(loggedIn->userID, other.userID);
    EXPECT_EQ(sent, kept) << "in the order they arrived";
    const auto checks = emulator.requests(path);
    ASSERT_EQ(checks.size(), checksBefore + kept.size());
    // The player each transaction's check went out for.
    std::map<std::string, const Player*> playerOf;
    for (const std::string& id : kept) {
      const bool beforeChange =
          std::find(sentBeforeChange.begin(), sentBeforeChange.end(), id) != sentBeforeChange.end();
      playerOf[id] = beforeChange || !c.restForTheNextPlayer ? &*loggedIn : &other;
    }
    for (std::size_t i = checksBefore; i < checks.size(); ++i) {
      const json& params = checks[i].params;
      const std::string id = params.value("transactionId", std::string());
      SCOPED_TRACE(id);
      ASSERT_TRUE(playerOf.count(id));
      EXPECT_EQ(params["access_token"], playerOf[id]->token);
      EXPECT_EQ(params["uid"], std::to_string(playerOf[id]->userID));
      EXPECT_EQ(params["cp_uid"], std::to_string(playerOf[id]->cpUid));
    }
    ASSERT_TRUE(
        runUntil([&] { return store().finished().size() == finishedBefore + kept.size(); }));
    const auto ledger = emulator.ledger();
    ASSERT_EQ(ledger.size(), creditsBefore + kept.size());
    for (std::size_t i = creditsBefore; i < ledger.size(); ++i) {
      const std::string id = ledger[i]["transactionId"];
      ASSERT_TRUE(playerOf.count(id)) << ledger[i].dump();
      EXPECT_EQ(ledger[i]["uid"], std::to_string(playerOf[id]->userID)) << ledger[i].dump();
    }
    for (const auto& call : recorder->payCalls()) EXPECT_EQ(call.name, "paySuccess");
    logs.reset();
    logs = std::make_unique<LogLines>();  // without the observer of this round's locals
    // Signed out on this device only: the next round's transactions arrive with nobody logged in.
    GBAccount::shared().clear();
  }
}

// The player logs out and the server signs the player out, but its reply never reaches the SDK:
// the game hears that the logout failed, and the SDK, still holding the login, takes the server's
// refusal of the login's token for a refusal of the login of now (as when the player signed in
// elsewhere). The game's purchase at the store and a transaction the store hands over are each
// checked, sent again five times, then told as failed with the server's code, and stay unfinished.
// After the player's next login, the store's next delivery of each is credited to that player and
// told, once (the purchase's without its order: the pay service kept none for it).
namespace {
class AccountRecorder : public PayRecorder {
 public:
  void onAccountLogoutFailureWithResult(const std::string&) override { ++logoutFailures; }
  std::atomic<int> logoutFailures{0};
};
}  // namespace

TEST_F(GlobalPay,
       AfterALostLogoutReplyTheRefusedChecksAreToldAsFailedAndCreditedAfterTheNextLogin) {
  const auto accounts = std::make_shared<AccountRecorder>();
  recorder = accounts;
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  const std::string firstToken = GBAccount::shared().token();
  const std::string path = "/pchannel/order/channel_pay/";
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());

  VeskEmulator::Fault lost;
  lost.closeAfterHandling = true;
  emulator.injectFault("/uout/auth/logout", lost);
  DaduDID::shared().accountLogout();
  ASSERT_TRUE(runUntil([&] { return accounts->logoutFailures > 0; }));
  ASSERT_EQ(GBAccount::shared().token(), firstToken) << "the SDK keeps the login";

  const std::string mine = charge("gold_60");
  reportPurchased(mine, report(mine, "gold_60"));
  ASSERT_TRUE(runChecks(6));
  ASSERT_TRUE(advanceUntil([&] { return payCallCount() >= 1; }));
  EXPECT_FALSE(service().isPurchasing());
  EXPECT_EQ(recorder->payCalls().back().name, "payFailure");
  EXPECT_EQ(lastResult()["sdk"], json({{"code", 1001}, {"msg", "invalid access_token"}}));
  EXPECT_EQ(lastResult()["order"], json({{"orderId", ""}, {"gameTradeNo", "CP-1"}}));

  const std::string handedOver = charge("gold_300");
  reportPurchased(handedOver, report(handedOver, "gold_300", Origin::update));
  ASSERT_TRUE(runChecks(12));
  ASSERT_TRUE(advanceUntil([&] { return payCallCount() >= 2; }));
  EXPECT_EQ(recorder->payCalls().back().name, "payFailure");
  EXPECT_EQ(lastResult()["sdk"]["code"], 1001);
  EXPECT_EQ(lastResult()["product"]["goods_id"], "gold_300");
  auto checks = emulator.requests(path);
  ASSERT_EQ(checks.size(), 12u);
  for (const auto& check : checks) EXPECT_EQ(check.params["access_token"], firstToken);
  EXPECT_TRUE(store().finished().empty());
  EXPECT_TRUE(emulator.ledger().empty());

  DaduDID::shared().accountLogin(R"({"accountType":"1"})", nullptr);
  ASSERT_TRUE(runUntil([&] { return GBAccount::shared().token() != firstToken; }));
  for (const auto& [id, product] : {std::pair{mine, "gold_60"}, {handedOver, "gold_300"}})
    reportPurchased(id, report(id, product, Origin::update));
  ASSERT_TRUE(runUntil([&] { return store().finished().size() == 2; }));
  ASSERT_TRUE(waitForPayCalls(4));
  MainQueue::shared().drain();
  EXPECT_EQ(payCallCount(), 4u);
  for (std::size_t i = 2; i < 4; ++i) {
    const auto call = recorder->payCalls()[i];
    EXPECT_EQ(call.name, "paySuccess");
    EXPECT_EQ(json::parse(call.result)["order"], json({{"orderId", ""}, {"gameTradeNo", ""}}));
  }
  EXPECT_EQ(VeskTesting::sorted(store().finished()), VeskTesting::sorted({mine, handedOver}));
  checks = emulator.requests(path);
  ASSERT_EQ(checks.size(), 14u);
  for (std::size_t i = 12; i < 14; ++i)
    EXPECT_EQ(checks[i].params["access_token"], GBAccount::shared().token());
  const auto ledger = emulator.ledger();
  ASSERT_EQ(ledger.size(), 2u);
  for (const auto& credit : ledger)
    EXPECT_EQ(credit["uid"], std::to_string(GBAccount::shared().userID()));
}

// A failed or unverified transaction the store delivers on its own, even of the same product,
// never ends the running purchase: one pay, one answer.
TEST_F(GlobalPay, AFailedUpdateOfTheSameProductNeverEndsTheRunningPurchase) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  reportFailed(IAPFailureStatus::transactionUnverified, StoreError{"VerificationError", 4, "bad"},
               report("71", "gold_60", Origin::update));
  reportFailed(IAPFailureStatus::paymentFailed, std::nullopt,
               report("72", "gold_60", Origin::update));
  MainQueue::shared().drain();
  EXPECT_EQ(payCallCount(), 0u);
  EXPECT_TRUE(service().isPurchasing());

  const std::string mine = charge("gold_60");
  reportPurchased(mine, report(mine, "gold_60"));
  ASSERT_TRUE(waitForPayCalls(1));
  MainQueue::shared().drain();
  ASSERT_EQ(payCallCount(), 1u);
  EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");
}

// A credit always reaches the game: one of a check begun while no purchase ran is told also when
// the game starts a purchase before it ends.
TEST_F(GlobalPay, ACheckBegunWhileNoPurchaseRanIsAnsweredWhenOneStartsMeanwhile) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  emulator.injectFault("/pchannel/order/channel_pay/", fault(0, "1003"));
  const std::string old = charge("gold_300");
  reportPurchased(old, report(old, "gold_300", Origin::update));
  ASSERT_TRUE(runUntil([&] { return logged("校验订单失败"); }));
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  ASSERT_TRUE(advanceUntil([&] { return payCallCount() >= 1; }));
  EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");
  EXPECT_EQ(lastResult()["product"]["goods_id"], "gold_300");
  EXPECT_EQ(store().finished(), Strings{old});
  EXPECT_TRUE(service().isPurchasing()) << "the running purchase goes on";
}

// Another transaction's failure reaches the game only when no purchase of the game runs as it is
// given up (the game would take it for its purchase's), whenever its check began: one begun before
// the purchase and given up while it runs is not told; one begun while the purchase runs and given
// up after the purchase ended is told, with its own product. The purchase's own result is its own.
TEST_F(GlobalPay, AnotherTransactionsFailureIsToldOnlyWhenNoPurchaseRunsAsItIsGivenUp) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  const std::string path = "/pchannel/order/channel_pay/";
  struct Case {
    const char* name;
    bool purchaseFirst;      // the game's purchase starts before the other check, else after it
    bool purchaseEndsFirst;  // the player cancels the purchase before the check is given up
    Strings told;            // what the game hears, in order
  } cases[] = {
      {"begun before the purchase, given up while it runs", false, false, {"paySuccess"}},
      {"begun while the purchase runs, given up after it", true, true, {"payCancel", "payFailure"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t toldBefore = payCallCount();
    const std::size_t checksBefore = emulator.requests(path).size();
    const std::size_t refusalsBefore = logs->containing("校验订单失败").size();
    if (c.purchaseFirst) {
      ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
    }
    emulator.injectFault(path, fault(0, "1003", false, 6));
    const std::string old = charge("gold_300");
    reportPurchased(old, report(old, "gold_300", Origin::update));
    ASSERT_TRUE(runUntil([&] { return emulator.requests(path).size() == checksBefore + 1; }));
    if (!c.purchaseFirst) {
      ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
    }
    if (c.purchaseEndsFirst) {
      reportFailed(IAPFailureStatus::cancelled, std::nullopt, report("", "gold_60"));
      ASSERT_TRUE(waitForPayCalls(toldBefore + 1));
    }
    // Sent once and again five times, each refused; 3 s after the sixth refusal it is given up.
    ASSERT_TRUE(runChecks(checksBefore + 6));
    ASSERT_TRUE(
        runUntil([&] { return logs->containing("校验订单失败").size() >= refusalsBefore + 6; }));
    VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::seconds(3));
    MainQueue::shared().drain();
    EXPECT_EQ(emulator.requests(path).size(), checksBefore + 6);
    if (!c.purchaseEndsFirst) {
      EXPECT_EQ(payCallCount(), toldBefore) << "told while the game's purchase runs";
      ASSERT_TRUE(service().isPurchasing());
      const std::string mine = charge("gold_60");
      reportPurchased(mine, report(mine, "gold_60"));
      ASSERT_TRUE(runUntil([] { return !service().isPurchasing(); }));
      MainQueue::shared().drain();
      EXPECT_EQ(lastResult()["order"], json({{"orderId", "TR-1"}, {"gameTradeNo", "CP-1"}}));
    } else {
      ASSERT_TRUE(waitForPayCalls(toldBefore + 2));
      EXPECT_EQ(lastResult()["sdk"], json({{"code", 1003}, {"msg", "injected failure"}}));
      EXPECT_EQ(lastResult()["order"], json({{"orderId", ""}, {"gameTradeNo", ""}}));
      EXPECT_EQ(lastResult()["product"]["goods_id"], "gold_300");
    }
    Strings told;
    const auto calls = recorder->payCalls();
    for (std::size_t i = toldBefore; i < calls.size(); ++i) told.push_back(calls[i].name);
    EXPECT_EQ(told, c.told);
    EXPECT_FALSE(service().isPurchasing());
    const Strings finished = store().finished();
    EXPECT_EQ(std::count(finished.begin(), finished.end(), old), 0) << "a failure is kept";
  }
}

// A charged transaction of the same product that the store delivers on its own while the purchase
// is at the store (approved later, bought outside the game, redelivered) is checked and credited
// on its own, and told as its own; the purchase gets one answer, with its order, from its own
// transaction.
TEST_F(GlobalPay, AChargedUpdateOfTheSameProductIsNeverTheRunningPurchases) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  const std::string outside = charge("gold_60");
  reportPurchased(outside, report(outside, "gold_60", Origin::update));
  // A credit is told in the main-queue task that finishes its transaction.
  ASSERT_TRUE(runUntil([&] { return store().finished().size() == 1; }));
  ASSERT_EQ(payCallCount(), 1u);
  EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");
  EXPECT_EQ(lastResult()["order"], json({{"orderId", ""}, {"gameTradeNo", ""}}));
  EXPECT_EQ(lastResult()["product"]["transactionId"], outside);
  EXPECT_TRUE(service().isPurchasing());
  const auto checks = emulator.requests("/pchannel/order/channel_pay/");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].params["transactionId"], outside);
  EXPECT_FALSE(checks[0].params.contains("cp_order_id"));

  const std::string mine = charge("gold_60");
  reportPurchased(mine, report(mine, "gold_60"));
  ASSERT_TRUE(waitForPayCalls(2));
  MainQueue::shared().drain();
  ASSERT_EQ(payCallCount(), 2u);
  EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");
  EXPECT_EQ(lastResult()["order"], json({{"orderId", "TR-1"}, {"gameTradeNo", "CP-1"}}));
  EXPECT_EQ(lastResult()["product"]["transactionId"], mine);
  EXPECT_EQ(store().finished(), (Strings{outside, mine}));
  EXPECT_FALSE(service().isPurchasing());
  EXPECT_EQ(emulator.ledger().size(), 2u);
}

// An order holding a nested object and an array is created, checked and credited: the signature
// covers those members as the form sends them.
TEST_F(GlobalPay, AnOrderWithNestedMembersIsCreatedAndCredited) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  json order = kOrder;
  order["role"] = {{"server", "s1"}, {"level", 3}};
  order["bundle"] = {"gold_60", "bonus"};
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase(order));
  const auto created = emulator.requests("/pchannel/order/create");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].params["role[server]"], "s1");
  const std::string mine = charge("gold_60");
  reportPurchased(mine, report(mine, "gold_60"));
  ASSERT_TRUE(waitForPayCalls(1));
  EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");
  EXPECT_EQ(lastResult()["product"]["role"], order["role"]);
  EXPECT_EQ(emulator.ledger().size(), 1u);
}

namespace {

// Every request of the game's SDK passes through here on its way to the emulator and back, so
// that a test reads each body exactly as it went over the wire.
class CapturingRelay {
 public:
  explicit CapturingRelay(int upstreamPort) {
    relay_.setHandler([upstreamPort](const httplib::Request& req, httplib::Response& res) {
      httplib::Client upstream("127.0.0.1", upstreamPort);
      httplib::Headers headers;
      if (req.has_header("User-Agent"))
        headers.emplace("User-Agent", req.get_header_value("User-Agent"));
      const auto reply = req.method == "GET" ? upstream.Get(req.target, headers)
                                             : upstream.Post(req.target, headers, req.body,
                                                             req.get_header_value("Content-Type"));
      if (!reply) {
        res.status = 502;
        return;
      }
      res.status = reply->status;
      res.set_content(reply->body, reply->get_header_value("Content-Type"));
    });
  }
  std::string url() const { return relay_.url("/"); }
  // The bodies sent to addresses beginning with `pathPrefix`, in the order sent.
  std::vector<std::string> bodies(const std::string& pathPrefix) const {
    std::vector<std::string> found;
    for (const auto& request : relay_.received())
      if (request.path.rfind(pathPrefix, 0) == 0) found.push_back(request.body);
    return found;
  }

 private:
  HttpTestServer relay_;
};

std::string sentField(const Reference::FormFields& fields, const std::string& key) {
  std::string value = "<absent>";
  for (const auto& field : fields)
    if (field.first == key) value = field.second;
  return value;
}

}  // namespace

// A game's order holding numbers, at the top level and nested, is created and checked with
// signatures a server recomputes from the forms as sent: each body split, percent-decoded, its
// fields put in key order without "sign" and empty values, and hashed with the signing secret
// (the check's text also holding the order's own "sign", which it replaces). Every number goes
// out as its shortest plain decimal, a whole number without fractional part.
TEST_F(GlobalPay, NumbersInTheGamesOrderAreSignedAsTheFormSendsThem) {
  CapturingRelay relay(emulator.port());
  auto config = globalConfigFile();
  config["project"]["sdk_host_domain"] = relay.url();
  app->writeBundleFile("dadudid_config.json", config.dump());
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  const std::string secret = VeskTesting::kSigningSecret;

  std::size_t purchases = 0;
  for (const auto& c : kNumberTexts) {
    SCOPED_TRACE(c.literal);
    const std::string n = c.literal;
    const std::string order = R"({"goods_id":"gold_60","cp_order_id":"CP-1","orderId":"O-1",)"
                              R"("tradeNo":"TR-1","tiny":0.0000001,"price":0.99,"amount":)" +
                              n + R"(,"detail":{"unit":)" + n + R"(,"list":[)" + n + "," + n +
                              "]}}";
    DaduDID::shared().pay(order);
    // The store is asked to buy once the server took the order; a refused order ends at once.
    ASSERT_TRUE(runUntil([&] {
      return timesAsked("buy gold_60") > static_cast<long>(purchases) || payCallCount() > purchases;
    }));
    ASSERT_EQ(payCallCount(), purchases) << recorder->payCalls().back().result;
    const std::string transaction = charge("gold_60");
    reportPurchased(transaction, report(transaction, "gold_60"));
    ASSERT_TRUE(waitForPayCalls(++purchases));
    EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");

    const auto created = relay.bodies("/pchannel/order/create");
    const auto checked = relay.bodies("/pchannel/order/channel_pay/");
    ASSERT_EQ(created.size(), purchases);
    ASSERT_EQ(checked.size(), purchases);
    const Reference::FormFields orderFields = Reference::formFields(created.back());
    Reference::FormFields checkFields = Reference::formFields(checked.back());
    for (const Reference::FormFields& fields : {orderFields, checkFields}) {
      EXPECT_EQ(sentField(fields, "amount"), c.sent);
      EXPECT_EQ(sentField(fields, "tiny"), "0.0000001");
      EXPECT_EQ(sentField(fields, "price"), "0.99");
      EXPECT_EQ(sentField(fields, "detail[unit]"), c.sent);
      EXPECT_EQ(std::count(fields.begin(), fields.end(),
                           std::make_pair(std::string("detail[list][]"), std::string(c.sent))),
                2);
    }
    const std::string orderSign = sentField(orderFields, "sign");
    EXPECT_EQ(orderSign, Reference::md5Hex(Reference::canonicalQuery(orderFields) + "&" + secret));
    // The check's signature covers the order's "sign", in its place among the fields.
    const std::string checkSign = sentField(checkFields, "sign");
    for (auto& field : checkFields)
      if (field.first == "sign") field.second = orderSign;
    EXPECT_EQ(checkSign,
              Reference::md5Hex(Reference::canonicalQuery(checkFields, true) + "&" + secret));
  }
}

// The game's "orderId" goes into the check only when it is a text. An order that gives it as a
// number (or any other JSON value) is signed with it at creation and checked without it, and the
// server still takes the check: its signature covers the order's own, which the server knows from
// the order it created.
TEST_F(GlobalPay, AnOrderIdThatIsNoTextIsLeftOutOfTheCheckAndTheCheckPasses) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  const std::pair<const char*, json> cases[] = {
      {"a text", "O-1"},       {"a whole number", 12345},  {"a fraction", 0.5},
      {"a Boolean", true},     {"an object", {{"id", 7}}}, {"an array", {7, "O-1"}},
      {"a numeric text", "9"},
  };
  std::size_t purchases = 0;
  for (const auto& [what, orderId] : cases) {
    SCOPED_TRACE(what);
    json order = kOrder;
    order["orderId"] = orderId;
    ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase(order));
    const std::string transaction = charge("gold_60");
    reportPurchased(transaction, report(transaction, "gold_60"));
    ASSERT_TRUE(advanceUntil([&] { return payCallCount() > purchases; }));
    ++purchases;
    EXPECT_EQ(recorder->payCalls().back().name, "paySuccess") << lastResult();
    const auto checks = emulator.requests("/pchannel/order/channel_pay/");
    ASSERT_FALSE(checks.empty());
    const json& check = checks.back().params;
    if (orderId.is_string()) {
      EXPECT_EQ(check.value("orderId", json()), orderId);
    } else {
      for (const auto& [key, value] : check.items())
        EXPECT_NE(key.rfind("orderId", 0), 0u) << key << "=" << value;
    }
    EXPECT_EQ(store().finished().size(), purchases);
    EXPECT_EQ(emulator.ledger().size(), purchases);
    EXPECT_TRUE(emulator.rejections().empty()) << emulator.rejections().front().reason;
  }
  EXPECT_EQ(emulator.requests("/pchannel/order/channel_pay/").size(), purchases);
}

// Every credited transaction is told to the game once, whether or not the player's own purchase
// runs as it is credited: a backlog the store hands over while the purchase is at the store is
// told with each transaction's own product and no order; the purchase's answer is its own, the
// only one carrying its order.
TEST_F(GlobalPay, EveryTransactionCreditedWhileThePurchaseRunsIsToldOnce) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  Strings backlog;
  for (int i = 0; i < 12; ++i) {
    const std::string product = i % 2 == 0 ? "gold_300" : "gold_60";
    backlog.push_back(charge(product));
    reportPurchased(backlog.back(), report(backlog.back(), product, Origin::update));
  }
  ASSERT_TRUE(runUntil([&] { return store().finished().size() == backlog.size(); }));
  EXPECT_TRUE(service().isPurchasing()) << "the purchase goes on";
  const std::string mine = charge("gold_60");
  reportPurchased(mine, report(mine, "gold_60"));
  // Each credit is told in the main-queue task that finishes its transaction.
  ASSERT_TRUE(runUntil([&] { return store().finished().size() == backlog.size() + 1; }));
  EXPECT_FALSE(service().isPurchasing());
  EXPECT_EQ(payCallCount(), backlog.size() + 1);

  std::map<std::string, int> told;
  Strings withTheOrder;
  for (const auto& call : recorder->payCalls()) {
    EXPECT_EQ(call.name, "paySuccess");
    const json result = json::parse(call.result);
    const std::string id = result["product"].value("transactionId", std::string());
    ++told[id];
    if (result["order"]["gameTradeNo"] == "CP-1") {
      withTheOrder.push_back(id);
      EXPECT_EQ(result["order"]["orderId"], "TR-1");
    } else {
      EXPECT_EQ(result["order"], json({{"orderId", ""}, {"gameTradeNo", ""}})) << id;
    }
  }
  EXPECT_EQ(withTheOrder, Strings{mine});
  Strings all = backlog;
  all.push_back(mine);
  for (const std::string& id : all) EXPECT_EQ(told[id], 1) << id;
  EXPECT_EQ(told.size(), all.size());
  EXPECT_EQ(emulator.ledger().size(), all.size());
}

// The checks of a backlog at a slow server: a server in front of the emulator holds every check
// until the test lets it go and notes how many it held at once. A test waits for what the service
// sent (the transfers it started) to reach that server before it lets the next one go, so that it
// sees every request the service would send at that point.
namespace {

const std::string kCheckPath = "/pchannel/order/channel_pay/";

class GlobalPayAtSlowServer : public GlobalPay {
 protected:
  void SetUp() override {
    GlobalPay::SetUp();
    forwarder = std::make_unique<ForwardingServer>(emulator.port());
    auto config = globalConfigFile();
    config["project"]["sdk_host_domain"] = forwarder->baseUrl();
    app->writeBundleFile("dadudid_config.json", config.dump());
    forwarder->hold(kCheckPath);
  }
  void TearDown() override {
    forwarder->releaseHeld();
    GlobalPay::TearDown();
  }

  // Charged transactions of an earlier run, handed over as the store's updates, oldest first.
  Strings reportBacklog(std::size_t count) {
    Strings backlog;
    for (std::size_t i = 0; i < count; ++i) {
      backlog.push_back(charge("gold_60"));
      reportPurchased(backlog.back(), report(backlog.back(), "gold_60", Origin::update));
    }
    return backlog;
  }
  // The game's purchase of "gold_60" charged and reported while a backlog of `count` holds every
  // place at the server; `mine`, its transaction's id.
  void purchaseBehindAFullServer(std::size_t count, std::string& mine) {
    ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
    reportBacklog(count);
    ASSERT_TRUE(settledAtServer([&] { return forwarder->heldNow() == kChecksAtServer; }));
    mine = charge("gold_60");
    reportPurchased(mine, report(mine, "gold_60"));
    MainQueue::shared().drain();
  }
  // Runs the main queue until `done` holds and every check the service started has reached the
  // server.
  template <class Predicate>
  bool settledAtServer(Predicate done) {
    const auto settled = [&] {
      return done() && transfers.timeoutsMs(kCheckPath).size() == forwarder->heldBodies().size();
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!settled()) {
      if (std::chrono::steady_clock::now() > end) return false;
      MainQueue::shared().runUntil(settled, std::chrono::milliseconds(5));
    }
    return true;
  }
  // The checks' replies handled so far: each logs a refusal or a credit.
  std::size_t checkReplies() const {
    return logs->containing("校验订单失败").size() + logs->containing("发货成功").size();
  }
  // Moves the clock on 3 s at a time; with `answered`, after each step the main queue runs until
  // every check the service started has had its reply handled (the server holding none).
  bool moveClockOn(std::chrono::seconds by, bool answered = false) {
    for (auto moved = std::chrono::seconds(0); moved < by; moved += std::chrono::seconds(3)) {
      VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::seconds(3));
      MainQueue::shared().drain();
      if (answered &&
          !runUntil([&] { return checkReplies() >= transfers.timeoutsMs(kCheckPath).size(); }))
        return false;
    }
    return true;
  }

  // Lets the server answer the oldest check it holds.
  void releaseOne() {
    forwarder->releaseOldest();
    ++answered;
  }
  // The server answers one check at a time, each once all the service sent has reached it; when it
  // holds none, the clock moves on to the re-checks. Until `done` holds.
  template <class Predicate>
  bool answerOneAtATime(Predicate done) {
    for (int step = 0; step < 2000; ++step) {
      if (!settledAtServer([&] { return checkReplies() == answered; })) return false;
      if (done()) return true;
      if (forwarder->heldNow() > 0) {
        releaseOne();
      } else {
        moveClockOn(std::chrono::seconds(3));
      }
    }
    return done();
  }

  std::unique_ptr<ForwardingServer> forwarder;
  std::size_t answered = 0;  // checks the server was let answer one by one
  const VeskPlatform::HTTPSessionTesting::Recording transfers;
};

}  // namespace

// A backlog of forty whose first checks are all refused: the re-checks wait in the same line as
// the first checks, so the server never holds more than eight checks of the backlog at a time,
// re-checks included; every transaction is then credited and told, none reported failed.
TEST_F(GlobalPayAtSlowServer, ReChecksWaitInTheLineAtMostEightChecksAtTheServer) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  constexpr std::size_t kBacklog = 40;
  emulator.injectFault(kCheckPath, fault(0, "1003", false, kBacklog));
  const Strings backlog = reportBacklog(kBacklog);

  ASSERT_TRUE(answerOneAtATime([&] { return store().finished().size() == kBacklog; }))
      << store().finished().size() << " of " << kBacklog << " finished";
  ASSERT_TRUE(waitForPayCalls(kBacklog));

  EXPECT_LE(forwarder->mostAtOnce(), kChecksAtServer);
  EXPECT_EQ(forwarder->mostAtOnce(), kChecksAtServer) << "the line is used to the full";
  for (const auto& call : recorder->payCalls()) EXPECT_EQ(call.name, "paySuccess");
  EXPECT_EQ(emulator.requests(kCheckPath).size(), 2 * kBacklog) << "refused once, then credited";
  EXPECT_EQ(VeskTesting::sorted(store().finished()), VeskTesting::sorted(backlog));
  EXPECT_EQ(emulator.ledger().size(), kBacklog);
}

// The player's login ends on this device while the game's own purchase waits for its check: by a
// logout, or by the same guest logging in again (a new token). The server refuses the check's
// token, yet the purchase is not reported failed: it ends (the game may buy again), and its
// transaction is checked for the next login with the order's own members, credited to the order
// the game created and told once, with that order.
TEST_F(GlobalPayAtSlowServer, TheRunningPurchasesCheckWaitsForTheNextLoginWhenItsLoginEnds) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  struct Case {
    const char* name;
    bool loggedOut;  // else the same guest logs in again before the server answers
  } cases[] = {{"a logout", true}, {"the same guest logs in again", false}};
  std::size_t told = 0;
  Strings finished;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string firstToken = GBAccount::shared().token();
    const std::size_t checksBefore = emulator.requests(kCheckPath).size();
    const std::size_t creditsBefore = emulator.ledger().size();
    ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
    const std::string tradeNo = emulator.orders().back().value("tradeNo", std::string());
    const std::string mine = charge("gold_60");
    reportPurchased(mine, report(mine, "gold_60"));
    ASSERT_TRUE(settledAtServer([&] { return forwarder->heldNow() == 1; }));
    if (c.loggedOut) {
      DaduDID::shared().accountLogout();
      ASSERT_TRUE(runUntil([] { return GBAccount::shared().token().empty(); }));
      releaseOne();
      ASSERT_TRUE(runUntil([&] { return checkReplies() >= answered; }));
      ASSERT_TRUE(moveClockOn(std::chrono::seconds(60), true));
      EXPECT_FALSE(service().isPurchasing()) << "the game can buy again";
      EXPECT_EQ(payCallCount(), told) << "no failure told";
      EXPECT_EQ(emulator.requests(kCheckPath).size(), checksBefore + 1)
          << "nothing sent while nobody is logged in";
    }
    DaduDID::shared().accountLogin(R"({"accountType":"1"})", nullptr);
    ASSERT_TRUE(runUntil([&] {
      return !GBAccount::shared().token().empty() && GBAccount::shared().token() != firstToken;
    }));
    const std::string secondToken = GBAccount::shared().token();
    if (!c.loggedOut) releaseOne();
    ASSERT_TRUE(settledAtServer([&] { return forwarder->heldNow() == 1; }))
        << "the purchase's check did not go out for the next login";
    releaseOne();
    ASSERT_TRUE(waitForPayCalls(told + 1));
    MainQueue::shared().drain();
    EXPECT_FALSE(service().isPurchasing());
    ASSERT_EQ(payCallCount(), ++told) << "one result";
    EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");
    EXPECT_EQ(lastResult()["product"].value("transactionId", std::string()), mine);
    EXPECT_EQ(lastResult()["order"], json({{"orderId", "TR-1"}, {"gameTradeNo", "CP-1"}}));
    finished.push_back(mine);
    EXPECT_EQ(store().finished(), finished);
    const auto checks = emulator.requests(kCheckPath);
    ASSERT_EQ(checks.size(), checksBefore + 2);
    EXPECT_EQ(checks[checksBefore].params["access_token"], firstToken);
    const json& again = checks[checksBefore + 1].params;
    EXPECT_EQ(again["access_token"], secondToken);
    EXPECT_EQ(again["uid"], std::to_string(GBAccount::shared().userID()));
    for (const char* member : {"goods_id", "cp_order_id", "orderId", "tradeNo", "amount"})
      EXPECT_EQ(again[member], kOrder[member]) << member;
    const auto ledger = emulator.ledger();
    ASSERT_EQ(ledger.size(), creditsBefore + 1);
    EXPECT_EQ(ledger.back()["tradeNo"], tradeNo) << "credited to the order the game created";
  }
}

// The running purchase's check counts among the eight checks at the server: while a backlog holds
// every place it waits, and it takes the first place that comes free, ahead of the rest of the
// backlog.
TEST_F(GlobalPayAtSlowServer, ThePurchasesCheckTakesTheFirstFreePlaceAmongTheEight) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  constexpr std::size_t kBacklog = 20;
  std::string mine;
  ASSERT_NO_FATAL_FAILURE(purchaseBehindAFullServer(kBacklog, mine));
  ASSERT_TRUE(settledAtServer([] { return true; }));
  EXPECT_EQ(forwarder->heldBodies().size(), kChecksAtServer)
      << "the purchase's check went out on top of the eight";

  releaseOne();
  ASSERT_TRUE(settledAtServer([&] {
    return checkReplies() == answered && forwarder->heldBodies().size() > kChecksAtServer;
  })) << "no check took the place that came free";
  const auto sentNext = Reference::formFields(forwarder->heldBodies()[kChecksAtServer]);
  EXPECT_EQ(sentField(sentNext, "transactionId"), mine) << "the backlog went ahead of it";
  EXPECT_EQ(sentField(sentNext, "cp_order_id"), "CP-1");

  ASSERT_TRUE(answerOneAtATime([&] { return store().finished().size() == kBacklog + 1; }));
  ASSERT_TRUE(waitForPayCalls(kBacklog + 1));
  EXPECT_EQ(forwarder->mostAtOnce(), kChecksAtServer);
  Strings withTheOrder;
  for (const auto& call : recorder->payCalls()) {
    EXPECT_EQ(call.name, "paySuccess");
    const json result = json::parse(call.result);
    if (result["order"]["gameTradeNo"] == "CP-1")
      withTheOrder.push_back(result["product"].value("transactionId", std::string()));
  }
  EXPECT_EQ(withTheOrder, Strings{mine});
  EXPECT_EQ(emulator.ledger().size(), kBacklog + 1);
}

// The running purchase's re-check, too, waits for a free place among the eight: its check is
// refused while a backlog keeps every place, and the re-check due 3 s later goes out only when one
// comes free, never on top of the eight.
TEST_F(GlobalPayAtSlowServer, ThePurchasesReCheckWaitsForAFreePlaceAmongTheEight) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  constexpr std::size_t kBacklog = 20;
  std::string mine;
  ASSERT_NO_FATAL_FAILURE(purchaseBehindAFullServer(kBacklog, mine));
  // The server answers the backlog's checks one at a time until it answers the purchase's (the
  // ninth it was sent), which it refuses. Answered, it leaves half of the places free, and the
  // backlog's next slice fills them again.
  for (std::size_t i = 0; i < kChecksAtServer; ++i) {
    ASSERT_TRUE(settledAtServer([&] { return checkReplies() == answered; }));
    releaseOne();
  }
  ASSERT_TRUE(settledAtServer([&] { return checkReplies() == answered; }));
  ASSERT_GT(forwarder->heldBodies().size(), kChecksAtServer);
  ASSERT_EQ(
      sentField(Reference::formFields(forwarder->heldBodies()[kChecksAtServer]), "transactionId"),
      mine);
  emulator.injectFault(kCheckPath, fault(0, "1003"));
  releaseOne();
  ASSERT_TRUE(settledAtServer([&] {
    return checkReplies() == answered && forwarder->heldNow() == kChecksAtServer;
  })) << forwarder->heldNow()
      << " held after the purchase's refusal";
  const std::size_t sentBeforeTheReCheck = forwarder->heldBodies().size();

  // Its re-check is due while the eight places are taken.
  ASSERT_TRUE(moveClockOn(std::chrono::seconds(3)));
  ASSERT_TRUE(settledAtServer([] { return true; }));
  EXPECT_EQ(forwarder->heldBodies().size(), sentBeforeTheReCheck)
      << "the re-check went out on top of the eight";
  EXPECT_LE(forwarder->mostAtOnce(), kChecksAtServer);
  EXPECT_TRUE(service().isPurchasing());
  releaseOne();
  ASSERT_TRUE(settledAtServer([&] {
    return checkReplies() == answered && forwarder->heldBodies().size() > sentBeforeTheReCheck;
  })) << "no check took the place that came free";
  EXPECT_EQ(sentField(Reference::formFields(forwarder->heldBodies()[sentBeforeTheReCheck]),
                      "transactionId"),
            mine)
      << "the backlog went ahead of the re-check";

  ASSERT_TRUE(answerOneAtATime([&] { return store().finished().size() == kBacklog + 1; }));
  ASSERT_TRUE(waitForPayCalls(kBacklog + 1));
  EXPECT_LE(forwarder->mostAtOnce(), kChecksAtServer);
  for (const auto& call : recorder->payCalls()) EXPECT_EQ(call.name, "paySuccess");
  EXPECT_EQ(emulator.requests(kCheckPath).size(), kBacklog + 2) << "the purchase's checked twice";
  EXPECT_EQ(emulator.ledger().size(), kBacklog + 1);
}

// The game's purchase is credited only to the player who bought it. Player A buys; A logs out while
// the check waits at the server, which then refuses the ended login's token; player B logs in on
// the device. No check of A's order goes out under B's login (a transaction of no order that the
// store hands over meanwhile is checked for B), and the game hears nothing of A's purchase. A logs
// in again: the purchase is checked with its order under A's login, credited to A's order, and
// told once, with that order.
TEST_F(GlobalPayAtSlowServer, AGamePurchaseWhoseLoginEndedWaitsForThePlayerWhoBoughtIt) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  const std::int64_t buyer = GBAccount::shared().userID();
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  const std::string tradeNo = emulator.orders().back().value("tradeNo", std::string());
  const std::string mine = charge("gold_60");
  reportPurchased(mine, report(mine, "gold_60"));
  ASSERT_TRUE(settledAtServer([&] { return forwarder->heldNow() == 1; }));
  DaduDID::shared().accountLogout();
  ASSERT_TRUE(runUntil([] { return GBAccount::shared().token().empty(); }));
  releaseOne();
  ASSERT_TRUE(runUntil([&] { return checkReplies() >= answered; }));
  MainQueue::shared().drain();
  EXPECT_FALSE(service().isPurchasing()) << "the game can buy again";

  // Player B: the Game Center kit's own player.
  DaduDID::shared().accountLogin(R"({"accountType":"5"})", nullptr);
  ASSERT_TRUE(runUntil([] { return !GBAccount::shared().token().empty(); }));
  const std::int64_t other = GBAccount::shared().userID();
  ASSERT_NE(other, buyer);
  MainQueue::shared().drain();
  ASSERT_TRUE(settledAtServer([] { return true; }));
  ASSERT_EQ(forwarder->heldBodies().size(), 1u) << "A's purchase went out under B's login";
  const std::string outside = charge("gold_300");
  reportPurchased(outside, report(outside, "gold_300", Origin::update));
  ASSERT_TRUE(settledAtServer([&] { return forwarder->heldNow() >= 1; }));
  ASSERT_EQ(forwarder->heldNow(), 1u) << "A's purchase went out under B's login";
  releaseOne();
  ASSERT_TRUE(waitForPayCalls(1));
  ASSERT_TRUE(moveClockOn(std::chrono::seconds(60), true));
  ASSERT_TRUE(settledAtServer([] { return true; }));
  {
    const auto checks = emulator.requests(kCheckPath);
    ASSERT_EQ(checks.size(), 2u) << "A's purchase went out under B's login";
    EXPECT_EQ(checks[1].params["transactionId"], outside);
    EXPECT_EQ(checks[1].params["uid"], std::to_string(other));
    ASSERT_EQ(payCallCount(), 1u);
    EXPECT_EQ(lastResult()["product"]["transactionId"], outside);
    EXPECT_EQ(store().finished(), Strings{outside});
  }

  // A logs in again: the device's guest.
  DaduDID::shared().accountLogin(R"({"accountType":"1"})", nullptr);
  ASSERT_TRUE(runUntil([&] { return GBAccount::shared().userID() == buyer; }));
  ASSERT_TRUE(settledAtServer([&] { return forwarder->heldNow() == 1; }))
      << "the purchase's check did not go out for the player who bought it";
  releaseOne();
  ASSERT_TRUE(waitForPayCalls(2));
  MainQueue::shared().drain();
  ASSERT_EQ(payCallCount(), 2u) << "one result";
  EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");
  EXPECT_EQ(lastResult()["product"].value("transactionId", std::string()), mine);
  EXPECT_EQ(lastResult()["product"]["uid"], buyer);
  EXPECT_EQ(lastResult()["order"], json({{"orderId", "TR-1"}, {"gameTradeNo", "CP-1"}}));
  EXPECT_EQ(store().finished(), (Strings{outside, mine}));
  const auto checks = emulator.requests(kCheckPath);
  ASSERT_EQ(checks.size(), 3u);
  EXPECT_EQ(checks[2].params["uid"], std::to_string(buyer));
  EXPECT_EQ(checks[2].params["access_token"], GBAccount::shared().token());
  EXPECT_EQ(checks[2].params["cp_order_id"], "CP-1");
  const auto ledger = emulator.ledger();
  ASSERT_EQ(ledger.size(), 2u);
  EXPECT_EQ(ledger[0]["uid"], std::to_string(other));
  EXPECT_EQ(ledger[1]["uid"], std::to_string(buyer));
  EXPECT_EQ(ledger[1]["tradeNo"], tradeNo) << "credited to the order A created";
}

// A purchase whose login ended is no longer the running one: its check, sent again under its
// buyer's next login, is given up while the game's next purchase runs, and its failure is not told
// then (the game would take it for the running purchase's); it stays unfinished for the store's
// next delivery. The running purchase gets one result, its own.
TEST_F(GlobalPayAtSlowServer, AnEndedPurchasesFailureIsNotToldWhileTheNextPurchaseRuns) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  const std::int64_t buyer = GBAccount::shared().userID();
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  const std::string first = charge("gold_60");
  reportPurchased(first, report(first, "gold_60"));
  ASSERT_TRUE(settledAtServer([&] { return forwarder->heldNow() == 1; }));
  DaduDID::shared().accountLogout();
  ASSERT_TRUE(runUntil([] { return GBAccount::shared().token().empty(); }));
  releaseOne();
  ASSERT_TRUE(runUntil([&] { return checkReplies() >= answered; }));
  MainQueue::shared().drain();
  ASSERT_FALSE(service().isPurchasing());

  // The buyer logs in again: the ended purchase's check goes out (held), and the next purchase
  // starts while it waits.
  DaduDID::shared().accountLogin(R"({"accountType":"1"})", nullptr);
  ASSERT_TRUE(runUntil([&] { return GBAccount::shared().userID() == buyer; }));
  ASSERT_TRUE(settledAtServer([&] { return forwarder->heldNow() == 1; }));
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  // Refused, and at each of its 5 re-checks; given up 3 s after the last.
  const std::size_t refusalsBefore = logs->containing("校验订单失败").size();
  emulator.injectFault(kCheckPath, fault(0, "1003", false, 6));
  ASSERT_TRUE(answerOneAtATime(
      [&] { return logs->containing("校验订单失败").size() >= refusalsBefore + 6; }));
  ASSERT_TRUE(moveClockOn(std::chrono::seconds(3)));
  MainQueue::shared().drain();
  EXPECT_EQ(payCallCount(), 0u) << "the ended purchase's failure was told during the next one";
  ASSERT_TRUE(service().isPurchasing());

  const std::string second = charge("gold_60");
  reportPurchased(second, report(second, "gold_60"));
  ASSERT_TRUE(answerOneAtATime([&] { return !service().isPurchasing(); }));
  ASSERT_TRUE(waitForPayCalls(1));
  MainQueue::shared().drain();
  ASSERT_EQ(payCallCount(), 1u);
  EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");
  EXPECT_EQ(lastResult()["product"].value("transactionId", std::string()), second);
  EXPECT_EQ(store().finished(), Strings{second}) << "the given-up purchase stays unfinished";
}

// The same when the purchase's check still waits for a place among the eight as A logs out: the
// purchase ends without a result, and its check goes out neither as the places come free under B's
// login (the backlog's refused checks do, for B) nor ever for B; under A's next login it is
// credited to A's order and told once, with it.
TEST_F(GlobalPayAtSlowServer, APurchaseWaitingForAPlaceWhenItsLoginEndsWaitsForItsPlayer) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  const std::int64_t buyer = GBAccount::shared().userID();
  ASSERT_NO_FATAL_FAILURE(payUntilStorePurchase());
  const std::string tradeNo = emulator.orders().back().value("tradeNo", std::string());
  const Strings backlog = reportBacklog(kChecksAtServer);
  ASSERT_TRUE(settledAtServer([&] { return forwarder->heldNow() == kChecksAtServer; }));
  const std::string mine = charge("gold_60");
  reportPurchased(mine, report(mine, "gold_60"));
  MainQueue::shared().drain();
  DaduDID::shared().accountLogout();
  ASSERT_TRUE(runUntil([] { return GBAccount::shared().token().empty(); }));
  MainQueue::shared().drain();
  EXPECT_FALSE(service().isPurchasing()) << "the game can buy again";

  DaduDID::shared().accountLogin(R"({"accountType":"5"})", nullptr);  // player B
  ASSERT_TRUE(runUntil([] { return !GBAccount::shared().token().empty(); }));
  const std::int64_t other = GBAccount::shared().userID();
  ASSERT_NE(other, buyer);
  forwarder->releaseHeld();  // the backlog's checks are refused with A's ended token
  ASSERT_TRUE(advanceUntil([&] { return store().finished().size() == backlog.size(); }));
  ASSERT_TRUE(moveClockOn(std::chrono::seconds(30), true));
  const auto ofMine = [&] {
    std::size_t count = 0;
    for (const auto& check : emulator.requests(kCheckPath))
      count += check.params.value("transactionId", std::string()) == mine;
    return count;
  };
  EXPECT_EQ(ofMine(), 0u) << "A's purchase went out under B's login";
  EXPECT_EQ(payCallCount(), backlog.size());

  DaduDID::shared().accountLogin(R"({"accountType":"1"})", nullptr);  // A again
  ASSERT_TRUE(runUntil([&] { return GBAccount::shared().userID() == buyer; }));
  ASSERT_TRUE(waitForPayCalls(backlog.size() + 1));
  MainQueue::shared().drain();
  ASSERT_EQ(payCallCount(), backlog.size() + 1);
  EXPECT_EQ(recorder->payCalls().back().name, "paySuccess");
  EXPECT_EQ(lastResult()["product"].value("transactionId", std::string()), mine);
  EXPECT_EQ(lastResult()["order"], json({{"orderId", "TR-1"}, {"gameTradeNo", "CP-1"}}));
  EXPECT_EQ(ofMine(), 1u);
  const auto ledger = emulator.ledger();
  ASSERT_EQ(ledger.size(), backlog.size() + 1);
  for (std::size_t i = 0; i < backlog.size(); ++i)
    EXPECT_EQ(ledger[i]["uid"], std::to_string(other));
  EXPECT_EQ(ledger.back()["uid"], std::to_string(buyer));
  EXPECT_EQ(ledger.back()["tradeNo"], tradeNo);
}

// The player's login ends on this device while a backlog drains: eight checks wait at the server
// with the login's access token and the rest in the service's line. The server then refuses that
// token, yet no purchase is reported failed: from the end on, no check goes out with the ended
// login's token; the refused checks and those that waited go out after the next login, for its
// player, and each transaction is credited and told once. The login ends by a logout the server
// confirms, by an account deletion, or by the same guest logging in again (a new token for the
// same player).
namespace {

struct LoginEnd {
  const char* name;
  enum class Kind { logout, deletion, sameGuestAgain } kind;
};

class GlobalPayLoginEnds : public GlobalPayAtSlowServer,
                           public ::testing::WithParamInterface<LoginEnd> {};

}  // namespace

TEST_P(GlobalPayLoginEnds, NoCheckFailsAndTheNextLoginCreditsEveryOne) {
  ASSERT_NO_FATAL_FAILURE(startLoggedIn());
  const std::string firstToken = GBAccount::shared().token();
  constexpr std::size_t kBacklog = 20;
  const Strings backlog = reportBacklog(kBacklog);
  ASSERT_TRUE(settledAtServer([&] { return forwarder->heldNow() == kChecksAtServer; }));

  using Kind = LoginEnd::Kind;
  const Kind kind = GetParam().kind;
  switch (kind) {
    case Kind::logout:
      DaduDID::shared().accountLogout();
      ASSERT_TRUE(runUntil([] { return GBAccount::shared().token().empty(); }));
      break;
    case Kind::deletion:
      // A deletion the server confirms tells the game nothing: its log line says it was handled.
      DaduDID::shared().accountDelete(R"({"roleID":"r1","serverID":"s1"})");
      ASSERT_TRUE(runUntil([&] { return logged("删除账号"); }));
      break;
    case Kind::sameGuestAgain:
      DaduDID::shared().accountLogin(R"({"accountType":"1"})", nullptr);
      ASSERT_TRUE(runUntil([&] { return GBAccount::shared().token() != firstToken; }));
      break;
  }
  const std::size_t sentBeforeTheEnd = forwarder->heldBodies().size();
  EXPECT_EQ(sentBeforeTheEnd, kChecksAtServer);
  // The held checks reach the server now, with the token it no longer takes.
  forwarder->releaseHeld();
  if (kind != Kind::sameGuestAgain) {
    ASSERT_TRUE(runUntil([&] { return checkReplies() >= sentBeforeTheEnd; }));
    // Nobody is logged in for the pay service: whatever time passes, nothing goes out and nothing
    // fails.
    ASSERT_TRUE(moveClockOn(std::chrono::seconds(60), true));
    EXPECT_EQ(emulator.requests(kCheckPath).size(), sentBeforeTheEnd)
        << "checks went out after the end with the ended login's token, or for nobody";
    EXPECT_EQ(payCallCount(), 0u);
    DaduDID::shared().accountLogin(R"({"accountType":"1"})", nullptr);
    ASSERT_TRUE(runUntil([&] { return GBAccount::shared().token() != firstToken; }));
  }
  ASSERT_TRUE(advanceUntil([&] { return store().finished().size() == kBacklog; }))
      << store().finished().size() << " finished, " << emulator.requests(kCheckPath).size()
      << " checks, " << payCallCount() << " told";
  ASSERT_TRUE(waitForPayCalls(kBacklog));
  MainQueue::shared().drain();

  EXPECT_EQ(payCallCount(), kBacklog);
  for (const auto& call : recorder->payCalls()) EXPECT_EQ(call.name, "paySuccess") << call.result;
  const std::string token = GBAccount::shared().token();
  const std::string uid = std::to_string(GBAccount::shared().userID());
  const auto checks = emulator.requests(kCheckPath);
  ASSERT_EQ(checks.size(), sentBeforeTheEnd + kBacklog) << "each refused at most once";
  // The released checks and the ones sent again reach the server in any order.
  std::map<std::string, std::size_t> withToken;
  for (const auto& check : checks) ++withToken[check.params.value("access_token", std::string())];
  EXPECT_EQ(withToken, (std::map<std::string, std::size_t>{{firstToken, sentBeforeTheEnd},
                                                           {token, kBacklog}}));
  EXPECT_EQ(VeskTesting::sorted(store().finished()), VeskTesting::sorted(backlog));
  const auto ledger = emulator.ledger();
  ASSERT_EQ(ledger.size(), kBacklog);
  for (const auto& credit : ledger) EXPECT_EQ(credit["uid"], uid) << credit.dump();
}

INSTANTIATE_TEST_SUITE_P(
    , GlobalPayLoginEnds,
    ::testing::Values(LoginEnd{"TheServerConfirmsALogout", LoginEnd::Kind::logout},
                      LoginEnd{"TheAccountIsDeleted", LoginEnd::Kind::deletion},
                      LoginEnd{"TheSameGuestLogsInAgain", LoginEnd::Kind::sameGuestAgain}),
    [](const ::testing::TestParamInfo<LoginEnd>& info) { return std::string(info.param.name); });

// The game hears of a credit and its process ends before the transaction is finished: the store
// hands the transaction over again at the next start, and the game hears of the credit again (it
// grants by the transaction's id), instead of a credit the server holds and the game never heard
// of. The game runs in processes of its own on one app folder with the real store: in the first,
// the store driver's finish ends the process at once (SIGKILL); the second starts again.
namespace {

constexpr const char* kKilledGameVariable = "VESK_GLOBAL_GAME_KILLED_AT_FINISH";

// Passes every call on to the store driver the SDK would make; a finish ends the process instead
// when `endsTheGame`.
class FinishEndsTheGame : public IAPProtocol {
 public:
  FinishEndsTheGame(std::shared_ptr<IAPProtocol> driver, bool endsTheGame)
      : driver_(std::move(driver)), endsTheGame_(endsTheGame) {}
  void queryProductCurrency(const std::string& productId) override {
    driver_->queryProductCurrency(productId);
  }
  void requestProduct(const std::string& productId, const std::string& accountToken) override {
    driver_->requestProduct(productId, accountToken);
  }
  void finishTransaction(const std::string& transactionId) override {
    if (endsTheGame_) ::kill(::getpid(), SIGKILL);
    driver_->finishTransaction(transactionId);
  }

 private:
  std::shared_ptr<IAPProtocol> driver_;
  bool endsTheGame_;
};

// The game's side: each pay callback as one line "<name> <result>" appended to a file, written
// before the callback returns.
class HeardFile : public NullDelegate {
 public:
  explicit HeardFile(std::string path) : path_(std::move(path)) {}
  void onInitNotifierSuccess() override { initialised = true; }
  void onAccountLoginSuccess() override { loggedIn = true; }
  void onPaySuccessWithResult(const std::string& r) override { note("paySuccess", r); }
  void onPayFailureWithResult(const std::string& r) override { note("payFailure", r); }
  void onPayCancelWithResult(const std::string& r) override { note("payCancel", r); }
  std::atomic<bool> initialised{false};
  std::atomic<bool> loggedIn{false};
  std::atomic<int> heard{0};

 private:
  void note(const std::string& name, const std::string& result) {
    std::ofstream(path_, std::ios::app) << name << " " << result << std::endl;
    ++heard;
  }
  std::string path_;
};

// The pay callbacks a game process wrote, as (name, parsed result).
std::vector<std::pair<std::string, json>> heardIn(const std::string& path) {
  std::vector<std::pair<std::string, json>> heard;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    heard.emplace_back(line.substr(0, space), json::parse(line.substr(space + 1), nullptr, false));
  }
  return heard;
}

}  // namespace

TEST(GlobalPayKilled, ACreditToldBeforeTheGameEndedIsToldAgainAtTheNextStart) {
  VeskEmulator::Emulator emulator;
  emulator.start();
  TestApp app(globalInfo());
  const std::string records = app.folder() + "/store-records";
  emulator.setStoreRecords(records);
  auto config = globalConfigFile();
  config["project"]["sdk_host_domain"] = emulator.baseUrl();
  app.writeBundleFile("dadudid_config.json", config.dump());
  app.writeBundleFile("StoreCatalogue.json",
                      R"({"products":[{"id":"gold_60","name":"60 Gold","price":"0.99",)"
                      R"("currency":"USD"}]})");

  const auto runGame = [&](const std::string& mode) {
    const std::string heard = app.folder() + "/heard-" + mode;
    auto game = startOwnTest(
        "GlobalPayKilled.Game", kKilledGameVariable,
        mode + " " + app.bundlePath() + " " + app.rootPath() + " " + records + " " + heard);
    EXPECT_TRUE(game && game->started());
    std::optional<int> status;
    if (game) status = game->wait(std::chrono::seconds(90));
    if (game && !status) game->kill();
    return std::make_pair(status, heardIn(heard));
  };

  const auto [bought, heardThen] = runGame("buy");
  ASSERT_TRUE(bought) << "the game's process did not end";
  EXPECT_TRUE(WIFSIGNALED(*bought) && WTERMSIG(*bought) == SIGKILL)
      << "the game did not end at the finish: status " << *bought;
  ASSERT_EQ(emulator.ledger().size(), 1u) << "the server credited nothing";
  const std::string transaction = emulator.ledger()[0].value("transactionId", std::string());
  ASSERT_EQ(heardThen.size(), 1u) << "the credit was not told before the finish";
  EXPECT_EQ(heardThen[0].first, "paySuccess");
  EXPECT_EQ(heardThen[0].second["product"].value("transactionId", std::string()), transaction);
  EXPECT_EQ(heardThen[0].second["order"]["gameTradeNo"], "CP-1");

  const auto [started, heardAgain] = runGame("start");
  ASSERT_TRUE(started) << "the game's next start did not end";
  EXPECT_TRUE(WIFEXITED(*started) && WEXITSTATUS(*started) == 0) << "status " << *started;
  ASSERT_EQ(heardAgain.size(), 1u);
  EXPECT_EQ(heardAgain[0].first, "paySuccess");
  EXPECT_EQ(heardAgain[0].second["product"].value("transactionId", std::string()), transaction);
  EXPECT_EQ(emulator.ledger().size(), 1u) << "credited once";
  const auto rejections = emulator.rejections();
  EXPECT_TRUE(rejections.empty()) << rejections.front().path << ": " << rejections.front().reason;
  emulator.stop();
}

// The game's process of the test above: "buy" pays and ends at the finish; "start" starts again
// on the same app folder and runs until the store holds no unfinished transaction.
TEST(GlobalPayKilled, Game) {
  const char* setting = std::getenv(kKilledGameVariable);
  if (!setting) GTEST_SKIP() << "runs as the game's process of GlobalPayKilled";
  std::istringstream words(setting);
  std::string mode, bundle, root, records, heard;
  words >> mode >> bundle >> root >> records >> heard;
  VeskPlatform::Bundle::setMainBundlePath(bundle);
  VeskPlatform::AppContainer::setRoot(root);
  VeskPlatform::StoreKit::Store::Settings store;
  store.signingKeyPath = kDevStorePrivateKeyPath;
  store.recordsDirectory = records;
  VeskPlatform::StoreKit::Store::shared().configure(store);
  const bool endsAtFinish = mode == "buy";
  setStoreDriverFactoryForTesting([endsAtFinish](bool asynchronous, StoreKitDelegate* delegate) {
    return std::make_shared<FinishEndsTheGame>(makeStoreDriver(asynchronous, delegate),
                                               endsAtFinish);
  });
  const auto game = std::make_shared<HeardFile>(heard);
  auto& queue = MainQueue::shared();
  DaduDID::shared().sdkInitialize(DaduDIDOptions(), game);
  ASSERT_TRUE(queue.runUntil([&] { return game->initialised.load(); }, std::chrono::seconds(30)));
  DaduDID::shared().accountLogin(R"({"accountType":"1"})", nullptr);
  ASSERT_TRUE(queue.runUntil([&] { return game->loggedIn.load(); }, std::chrono::seconds(30)));
  if (endsAtFinish) {
    DaduDID::shared().pay(kOrder.dump());
    queue.runUntil([] { return false; }, std::chrono::seconds(60));
    FAIL() << "the purchase was never finished";
  }
  // The store finishes on a thread of its own and posts nothing to the main queue then: it is
  // looked at again every 100 ms.
  const auto settled = [&] {
    return game->heard > 0 &&
           VeskPlatform::StoreKit::Store::shared().unfinishedTransactions().empty();
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!settled() && std::chrono::steady_clock::now() < deadline)
    queue.runUntil(settled, std::chrono::milliseconds(100));
  EXPECT_TRUE(settled());
  VeskPlatform::StoreKit::Store::shared().shutdown();
}
