#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ThirdParty/Apple/IAP/IAPManager.h"
#include "payment/drivers/StoreDriverTestSupport.h"
#include "platform/foundation/MainQueue.h"
#include "platform/storekit/PaymentQueue.h"
#include "platform/storekit/Store.h"
#include "platform/storekit/StoreScripting.h"

namespace VeskTesting {
namespace {

using VeskAPI::IAPManager;
using VeskPlatform::StoreKit::PurchaseScript;
using VeskPlatform::StoreKit::SKErrorCode;

class IAPManagerTest : public StoreDriverTest {
 protected:
  std::shared_ptr<IAPManager> makeDriver(VeskAPI::StoreKitDelegate* to) {
    auto driver = IAPManager::make(to);
    settle();
    return driver;
  }
  // Buys gem.6, with this driver's usual token unless told otherwise.
  static void buy(VeskAPI::IAPProtocol& driver, PurchaseScript script,
                  const std::string& token = "order-7") {
    StoreDriverTest::buy(driver, std::move(script), token);
  }
};

TEST_F(IAPManagerTest, LookupsReportCurrencyOrWhyNothingWasFoundAndAddNoPayment) {
  struct Case {
    const char* name;
    bool query;
    std::string product;
    std::string storefront;
    bool paymentsAllowed;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"currency of a product sold here", true, "gem.6", "CHN", true, {"currency CNY CHN"}},
      {"currency without a storefront", true, "gem.30", "", true, {"currency CNY -"}},
      {"query for a product not sold here",
       true,
       "coin.usa",
       "CHN",
       true,
       {"failed 1 - purchase - coin.usa -"}},
      {"purchase of an unknown product",
       false,
       "nope",
       "CHN",
       true,
       {"failed 1 - purchase - nope order-7"}},
      {"query while payments are off",
       true,
       "gem.6",
       "CHN",
       false,
       {"failed 5 - purchase - gem.6 -"}},
      {"purchase while payments are off",
       false,
       "gem.6",
       "CHN",
       false,
       {"failed 5 - purchase - gem.6 order-7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configureStore(c.storefront);
    VeskPlatform::StoreKit::StoreScripting(store()).setCanMakePayments(c.paymentsAllowed);
    auto driver = makeDriver(&delegate);
    delegate.clear();
    const auto lookupsBefore = paymentLinesWith("start request product").size();
    if (c.query) {
      driver->queryProductCurrency(c.product);
    } else {
      driver->requestProduct(c.product, "order-7");
    }
    // Payments not allowed is reported from inside the call; everything else comes later.
    EXPECT_EQ(delegate.events(), c.paymentsAllowed ? std::vector<std::string>{} : c.expected);
    settle();
    EXPECT_EQ(delegate.events(), c.expected);
    EXPECT_TRUE(store().chargedTransactions().empty());
    EXPECT_EQ(paymentLinesWith("start request product").size(),
              lookupsBefore + (c.paymentsAllowed ? 1 : 0));
  }
}

TEST_F(IAPManagerTest, FailedLookupIsReportedWithItsError) {
  auto driver = makeDriver(&delegate);
  VeskPlatform::StoreKit::StoreScripting(store()).failNextLookups(
      2, VeskAPI::StoreError{"SKErrorDomain", 0, "Cannot connect."});
  driver->queryProductCurrency("gem.6");
  settle();
  driver->requestProduct("gem.6", "order-7");
  settle();
  EXPECT_EQ(delegate.events(),
            (std::vector<std::string>{"failed 0 SKErrorDomain/0 purchase - gem.6 -",
                                      "failed 0 SKErrorDomain/0 purchase - gem.6 order-7"}));
  const std::string line =
      "level=error msg=SKProductsRequest failed "
      "error=Error Domain=SKErrorDomain Code=0 \"Cannot connect.\"";
  EXPECT_EQ(paymentLinesWith("SKProductsRequest failed"), std::vector<std::string>(2, line));
  EXPECT_TRUE(store().chargedTransactions().empty());
}

TEST_F(IAPManagerTest, EachPurchaseOutcomeIsReportedAndOnlyVerifiableChargesStayUnfinished) {
  const std::vector<OutcomeCase> cases = {
      {"charged",
       scripted(PurchaseScript::Kind::purchased),
       {"success {id} CHN purchase {id} gem.6 order-7"},
       true,
       "level=info msg=支付完成地区 country-code=CHN"},
      {"cancelled",
       scripted(PurchaseScript::Kind::cancelled),
       {"failed 3 SKErrorDomain/2 purchase - gem.6 order-7"},
       false,
       "level=info msg=取消支付"},
      {"not sold in the storefront",
       scripted(PurchaseScript::Kind::failed, long(SKErrorCode::storeProductNotAvailable)),
       {"failed 7 SKErrorDomain/5 purchase - gem.6 order-7"},
       false,
       "level=error msg=外币支付"},
      {"another store error",
       scripted(PurchaseScript::Kind::failed, long(SKErrorCode::paymentInvalid)),
       {"failed 4 SKErrorDomain/3 purchase - gem.6 order-7"},
       false,
       "level=error msg=error type is SKError error-code=3"},
      {"unknown store error",
       scripted(PurchaseScript::Kind::throws),
       {"failed 4 SKErrorDomain/0 purchase - gem.6 order-7"},
       false,
       "level=error msg=支付失败unknown"},
      // Charged but the receipt is missing: reported, and kept for a later verification.
      {"no receipt",
       scripted(PurchaseScript::Kind::noReceipt),
       {"failed 2 - purchase {id} gem.6 order-7"},
       true,
       "level=info msg=购买完成"},
  };
  checkOutcomes(cases, IAPManager::make, "order-7");
}

// Whether the receipt can be read is looked at without opening it: the store's thread replaces the
// receipt as purchases are made and finished, and the driver's close of a receipt replaced
// meanwhile would free the old file on the game's main thread, a wait for the disk on some file
// systems. The receipt's folder is watched for readers of the receipt (a descriptor closed without
// writing; the store's writer adds the charge's record to it in place) while a charge is reported.
TEST_F(IAPManagerTest, TheReceiptIsLookedAtWithoutOpeningIt) {
  auto driver = makeDriver(&delegate);
  // A first charge, which makes the receipt and its folder; the second is watched.
  buy(*driver, scripted(PurchaseScript::Kind::purchased));
  driver->finishTransaction(chargedId());
  settle();
  delegate.clear();
  const std::string receipt = VeskPlatform::StoreKit::Store::receiptPath();
  const std::size_t slash = receipt.find_last_of('/');
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, receipt.substr(0, slash).c_str(), IN_CLOSE_NOWRITE), 0);
  buy(*driver, scripted(PurchaseScript::Kind::purchased));
  const auto events = delegate.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rfind("success ", 0), 0u) << "the receipt was found readable: " << events[0];

  std::vector<std::string> opened;
  alignas(inotify_event) char buffer[8192];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->len > 0) opened.emplace_back(event->name);
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  EXPECT_EQ(std::count(opened.begin(), opened.end(), receipt.substr(slash + 1)), 0);
}

TEST_F(IAPManagerTest, ChargedTransactionStaysUntilFinishedWithItsIdentifier) {
  auto driver = makeDriver(&delegate);
  buy(*driver, scripted(PurchaseScript::Kind::purchased));
  const std::string id = chargedId();
  ASSERT_FALSE(id.empty());
  for (const std::string& other : {std::string("0"), id + "0", std::string(""), std::string("x")}) {
    driver->finishTransaction(other);
    settle();
    EXPECT_EQ(unfinishedIds(), std::vector<std::string>{id}) << "finishing " << other;
  }
  driver->finishTransaction(id);
  settle();
  EXPECT_TRUE(unfinishedIds().empty());
  EXPECT_EQ(delegate.events(),
            std::vector<std::string>{"success " + id + " CHN purchase " + id + " gem.6 order-7"});
}

TEST_F(IAPManagerTest, DeferredPurchaseReportsNothingUntilTheStoreDecides) {
  struct Case {
    const char* name;
    bool approve;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"approved", true, {"success {id} CHN purchase {id} gem.6 order-7"}},
      {"declined", false, {"failed 3 SKErrorDomain/2 purchase - gem.6 order-7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configureStore();
    auto driver = makeDriver(&delegate);
    delegate.clear();
    buy(*driver, scripted(PurchaseScript::Kind::deferred));
    EXPECT_TRUE(delegate.events().empty());
    EXPECT_EQ(paymentLinesWith("msg=等待支付").size(), c.approve ? 1u : 2u);
    if (c.approve) {
      VeskPlatform::StoreKit::StoreScripting(store()).approveDeferred();
    } else {
      VeskPlatform::StoreKit::StoreScripting(store()).declineDeferred();
    }
    settle();
    const std::string id = chargedId();
    EXPECT_EQ(delegate.events(), withId(c.expected, id));
    if (!id.empty()) driver->finishTransaction(id);
    settle();
  }
}

TEST_F(IAPManagerTest, ApplicationUserNameIsTheAccountTokenAsGiven) {
  auto driver = makeDriver(&delegate);
  for (const std::string& token : {std::string(""), std::string("order-7"),
                                   std::string("0F2C4A1E-1D2B-4C3D-8E9F-A0B1C2D3E4F5")}) {
    SCOPED_TRACE(token);
    delegate.clear();
    buy(*driver, scripted(PurchaseScript::Kind::purchased), token);
    const auto charged = store().chargedTransactions();
    ASSERT_FALSE(charged.empty());
    EXPECT_EQ(charged.back().applicationUsername, token);
    const std::string id = std::to_string(charged.back().id);
    EXPECT_EQ(delegate.events(),
              std::vector<std::string>{"success " + id + " CHN purchase " + id + " gem.6 " +
                                       RecordingStoreDelegate::shown(token)});
    driver->finishTransaction(id);
    settle();
  }
  // The token tags the payment; it is never written to the log.
  EXPECT_TRUE(paymentLinesWith("order-7").empty());
  EXPECT_TRUE(paymentLinesWith("0F2C4A1E").empty());
}

TEST_F(IAPManagerTest, PurchaseLogsItsStepsInOrder) {
  auto driver = makeDriver(&delegate);
  buy(*driver, scripted(PurchaseScript::Kind::purchased));
  EXPECT_EQ(paymentLines(), (std::vector<std::string>{
                                "level=info msg=start request product",
                                "level=info msg=productsRequest didReceive",
                                "level=info msg=start add payment",
                                "level=info msg=有1个transaction",
                                "level=info msg=购买中",
                                "level=info msg=有1个transaction",
                                "level=info msg=购买完成",
                                "level=info msg=支付完成地区 country-code=CHN",
                            }));
}

TEST_F(IAPManagerTest, TransactionsKeptFromAnEarlierRunAreUpdatesReportedInOrder) {
  std::vector<std::string> ids;
  {
    auto driver = makeDriver(&delegate);
    buy(*driver, scripted(PurchaseScript::Kind::purchased));
    buy(*driver, scripted(PurchaseScript::Kind::purchased), "order-8");
    ids = {chargedId(0), chargedId(1)};
  }
  ASSERT_EQ(unfinishedIds(), ids);
  // A restarted process: the queue delivers both to the new observer, in one batch.
  store().shutdown();
  configureStore();
  delegate.clear();
  auto driver = makeDriver(&delegate);
  EXPECT_EQ(
      delegate.events(),
      (std::vector<std::string>{"success " + ids[0] + " CHN update " + ids[0] + " gem.6 order-7",
                                "success " + ids[1] + " CHN update " + ids[1] + " gem.6 order-8"}));
  EXPECT_EQ(paymentLinesWith("msg=有2个transaction").size(), 1u);
  // A purchase of the same product with the same token in this run is this run's purchase.
  delegate.clear();
  buy(*driver, scripted(PurchaseScript::Kind::purchased));
  const std::string id = chargedId();
  EXPECT_EQ(delegate.events(),
            std::vector<std::string>{"success " + id + " CHN purchase " + id + " gem.6 order-7"});
}

TEST_F(IAPManagerTest, TransactionsTheRunningPurchaseDidNotStartAreUpdates) {
  auto driver = makeDriver(&delegate);
  // A purchase waits for approval; meanwhile the store delivers one bought elsewhere.
  buy(*driver, scripted(PurchaseScript::Kind::deferred));
  const auto external =
      VeskPlatform::StoreKit::StoreScripting(store()).injectExternalTransaction("gem.30");
  settle();
  const std::string externalId = std::to_string(external.id);
  // A new purchase starts before the first one is approved: the approval is no longer its.
  buy(*driver, scripted(PurchaseScript::Kind::cancelled), "order-8");
  VeskPlatform::StoreKit::StoreScripting(store()).approveDeferred();
  settle();
  std::string approvedId;
  for (const auto& charged : store().chargedTransactions()) {
    if (charged.applicationUsername == "order-7") approvedId = std::to_string(charged.id);
  }
  ASSERT_FALSE(approvedId.empty());
  EXPECT_EQ(delegate.events(),
            (std::vector<std::string>{
                "success " + externalId + " CHN update " + externalId + " gem.30 -",
                "failed 3 SKErrorDomain/2 purchase - gem.6 order-8",
                "success " + approvedId + " CHN update " + approvedId + " gem.6 order-7"}));
}

// The driver's payment reaches the queue as a new transaction still being bought. A purchase
// started while a backlog of the same product and user name is still being handed over claims
// only its own transaction: what arrives already charged (kept, bought elsewhere, approved later)
// stays an update, even when the queue had not shown it before the payment was added.
TEST_F(IAPManagerTest, APurchaseStartedWhileTheBacklogArrivesClaimsOnlyItsOwnTransaction) {
  constexpr std::uint64_t kKept = 40;
  ASSERT_NO_FATAL_FAILURE(keepBacklog(kKept, ""));
  auto driver = IAPManager::make(&delegate);
  buy(*driver, scripted(PurchaseScript::Kind::purchased), "");
  const std::string mine = chargedId();
  ASSERT_FALSE(mine.empty());
  std::vector<std::string> purchases;
  std::size_t updates = 0;
  for (const auto& event : delegate.events()) {
    if (event.find(" purchase ") != std::string::npos) purchases.push_back(event);
    if (event.find(" update ") != std::string::npos) ++updates;
  }
  EXPECT_EQ(purchases,
            std::vector<std::string>{"success " + mine + " CHN purchase " + mine + " gem.6 -"});
  EXPECT_EQ(updates, kKept);
}

// A long backlog of transactions kept by earlier runs reaches a new driver a slice per main-queue
// task, each once and in order; the queue's views of them are made by those tasks, a slice at a
// time, never all at once by the caller (the game's start-up). A marker task posted right after
// the driver is made runs after the first slice and sees how many views that slice made.
TEST_F(IAPManagerTest, ALongBacklogReachesANewDriverASliceAtATime) {
  constexpr std::uint64_t kKept = 100;
  constexpr std::size_t kMaxSlice = 16;
  ASSERT_NO_FATAL_FAILURE(keepBacklog(kKept, ""));

  auto& queue = VeskPlatform::StoreKit::SKPaymentQueue::defaultQueue();
  auto driver = IAPManager::make(&delegate);
  EXPECT_TRUE(queue.transactions().empty()) << "the caller made the views of the whole backlog";
  std::optional<std::size_t> afterFirstSlice;
  VeskPlatform::MainQueue::shared().async([&] { afterFirstSlice = queue.transactions().size(); });
  settle();

  ASSERT_TRUE(afterFirstSlice);
  EXPECT_GT(*afterFirstSlice, 0u);
  EXPECT_LE(*afterFirstSlice, kMaxSlice);
  std::vector<std::string> expected;
  for (std::uint64_t id = 1; id <= kKept; ++id) {
    const std::string text = std::to_string(id);
    expected.push_back("success " + text + " CHN update " + text + " gem.6 -");
  }
  EXPECT_EQ(delegate.events(), expected);
  EXPECT_EQ(queue.transactions().size(), kKept);
  // Finishing through the driver finds each one's view.
  driver->finishTransaction("7");
  EXPECT_EQ(queue.transactions().size(), kKept - 1);
  EXPECT_EQ(store().unfinishedTransactions().size(), kKept - 1);
}

TEST_F(IAPManagerTest, StorefrontChangesAreReported) {
  auto driver = makeDriver(&delegate);
  VeskPlatform::StoreKit::StoreScripting(store()).setStorefront("USA");
  settle();
  VeskPlatform::StoreKit::StoreScripting(store()).setStorefront("");
  settle();
  EXPECT_EQ(delegate.events(), (std::vector<std::string>{"region USA", "region -"}));
  EXPECT_EQ(paymentLinesWith("切换地区"),
            (std::vector<std::string>{"level=warning msg=切换地区 country-code=USA",
                                      "level=warning msg=切换地区 country-code="}));
}

TEST_F(IAPManagerTest, StorefrontChangeDuringPurchaseAsksWhetherToGoOn) {
  const std::vector<StorefrontCase> cases = {
      {"go on",
       true,
       true,
       {"region USA", "continue? USA", "success {id} USA purchase {id} gem.30 order-7"},
       "level=warning msg=AppID改变，拦截支付 country-code=USA disable-china-region-payment=true "
       "should-continue-payment=true",
       true},
      {"stop",
       true,
       false,
       {"region USA", "continue? USA", "failed 7 SKErrorDomain/5 purchase - gem.30 order-7"},
       "level=warning msg=AppID改变，拦截支付 country-code=USA disable-china-region-payment=false "
       "should-continue-payment=false",
       false},
      {"no delegate",
       false,
       false,
       {},
       "level=warning msg=AppID改变，拦截支付 country-code=USA disable-china-region-payment=nil "
       "should-continue-payment=true",
       true},
  };
  checkStorefrontChanges(cases, IAPManager::make, "order-7");
}

TEST_F(IAPManagerTest, WithoutDelegateTheDriverStillFinishesWhatItOwns) {
  struct Case {
    PurchaseScript::Kind kind;
    bool staysUnfinished;
  };
  const std::vector<Case> cases = {
      {PurchaseScript::Kind::purchased, true},
      {PurchaseScript::Kind::noReceipt, true},
      {PurchaseScript::Kind::cancelled, false},
      {PurchaseScript::Kind::throws, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    configureStore();
    auto driver = makeDriver(nullptr);
    buy(*driver, scripted(c.kind));
    EXPECT_EQ(unfinishedIds().size(), c.staysUnfinished ? 1u : 0u);
    if (!chargedId().empty()) driver->finishTransaction(chargedId());
    settle();
    EXPECT_TRUE(unfinishedIds().empty());
  }
}

}  // namespace
}  // namespace VeskTesting
