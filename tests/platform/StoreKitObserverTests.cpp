#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/StoreKitKeptBacklog.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/MainQueue.h"
#include "platform/logging/OSLog.h"
#include "platform/storekit/AsyncStore.h"
#include "platform/storekit/PaymentQueue.h"
#include "platform/storekit/Store.h"
#include "platform/storekit/StoreScripting.h"
#include "support/StoreKitFixture.h"
#include "support/TestApp.h"
#include "support/listener/OwnProcess.h"

using namespace VeskPlatform;
using namespace VeskPlatform::StoreKit;
using State = SKPaymentTransactionState;
using Kind = PurchaseScript::Kind;
using VeskTesting::RecordingObserver;
using VeskTesting::script;

namespace {

class StoreKitObserverTest : public VeskTesting::StoreKitTest {
 protected:
  // How many signed records the store has written.
  std::size_t recordCount() const {
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(recordsDirectory(), ec)) {
      if (entry.path().extension() == ".json") ++count;
    }
    return count;
  }
};

class RecordingRequestDelegate : public SKProductsRequestDelegate {
 public:
  void productsRequestDidReceive(SKProductsRequest&, const SKProductsResponse& r) override {
    onMain = MainQueue::shared().isMainThread();
    response = r;
  }
  void requestDidFailWithError(SKProductsRequest&, const Error& e) override {
    onMain = MainQueue::shared().isMainThread();
    error = e;
  }
  std::optional<SKProductsResponse> response;
  std::optional<Error> error;
  bool onMain = false;
};

class AnsweringDelegate : public SKPaymentQueueDelegate {
 public:
  explicit AnsweringDelegate(bool answer) : answer_(answer) {}
  bool paymentQueueShouldContinue(SKPaymentQueue& queue, const SKPaymentTransaction& transaction,
                                  const SKStorefront& newStorefront) override {
    asked.push_back(newStorefront.countryCode);
    storefrontWhenAsked = queue.storefront() ? queue.storefront()->countryCode : "";
    stateWhenAsked = transaction.transactionState();
    return answer_;
  }
  std::vector<std::string> asked;
  std::string storefrontWhenAsked;
  State stateWhenAsked = State::purchased;

 private:
  bool answer_;
};

std::vector<std::string> productIds(const std::vector<SKProduct>& products) {
  std::vector<std::string> ids;
  for (const auto& p : products) ids.push_back(p.productIdentifier);
  return ids;
}

std::shared_ptr<RecordingObserver> observe() {
  auto observer = std::make_shared<RecordingObserver>();
  SKPaymentQueue::defaultQueue().addTransactionObserver(observer);
  return observer;
}

// Holds every wall-clock reading taken off the main thread until opened. A charge stamps its
// transaction with one before it keeps it, so a charge running on another thread stops there.
// Installed for the test's scope; opened and removed when the scope ends.
class GatedWallClock : public Clock {
 public:
  GatedWallClock() : inner_(Clock::current()) {}
  TimePoint now() const override { return inner_->now(); }
  WallTime wallNow() const override {
    if (!MainQueue::shared().isMainThread()) {
      std::unique_lock<std::mutex> lock(mutex_);
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
    }
    return inner_->wallNow();
  }
  bool isManual() const override { return inner_->isManual(); }

  // True once a reading is held (bounded, so that a fault fails instead of hanging).
  bool waitForHeldReading() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return held_ > 0; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::shared_ptr<Clock> inner() const { return inner_; }

 private:
  std::shared_ptr<Clock> inner_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int held_ = 0;
  bool open_ = false;
};

// How many transactions are kept unfinished on disk (none when nothing reads).
std::size_t keptCount() {
  return VeskTesting::keptOnDisk().value_or(std::vector<std::uint64_t>{}).size();
}

struct GateScope {
  GateScope() : gate(std::make_shared<GatedWallClock>()) { Clock::setCurrent(gate); }
  ~GateScope() {
    gate->open();
    Clock::setCurrent(gate->inner());
  }
  std::shared_ptr<GatedWallClock> gate;
};

}  // namespace

TEST_F(StoreKitObserverTest, ProductsRequestAnswersOnTheMainQueueWithWhatTheStorefrontSells) {
  struct Case {
    std::string storefront;
    std::vector<std::string> found;
    std::vector<std::string> invalid;
  };
  const std::vector<Case> cases = {
      {"CHN", {"gems.large", "gems.small"}, {"coins.us", "nothing.here"}},
      {"USA", {"coins.us", "gems.small"}, {"gems.large", "nothing.here"}},
      {"", {"gems.small"}, {"coins.us", "gems.large", "nothing.here"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.storefront);
    VeskPlatform::StoreKit::StoreScripting().setStorefront(c.storefront);
    auto delegate = std::make_shared<RecordingRequestDelegate>();
    auto request =
        SKProductsRequest::make({"gems.small", "gems.large", "coins.us", "nothing.here"});
    request->setDelegate(delegate);
    request->start();
    request.reset();  // the request keeps itself alive until it answers
    EXPECT_FALSE(delegate->response) << "answered inline in the caller";
    drainMainQueue();
    ASSERT_TRUE(delegate->response);
    EXPECT_TRUE(delegate->onMain);
    EXPECT_EQ(productIds(delegate->response->products), c.found);
    EXPECT_EQ(delegate->response->invalidProductIdentifiers, c.invalid);

    std::vector<std::string> asyncIds;
    for (const auto& p :
         Product::products({"gems.small", "gems.large", "coins.us", "nothing.here"})) {
      asyncIds.push_back(p.id);
    }
    std::set<std::string> sortedAsync(asyncIds.begin(), asyncIds.end());
    EXPECT_EQ(std::vector<std::string>(sortedAsync.begin(), sortedAsync.end()), c.found);
  }
  auto products = Product::products({"coins.us", "gems.small"});
  ASSERT_EQ(products.size(), 1u);
  EXPECT_EQ(products[0].displayName, "Small gems");
  EXPECT_EQ(products[0].price, "6.00");
  EXPECT_EQ(products[0].currencyCode, "CNY");
}

TEST_F(StoreKitObserverTest, ArmedLookupFailuresFailTheNextLookupsOfEitherInterface) {
  const Error failure{kSKErrorDomain, 7, "no network"};
  VeskPlatform::StoreKit::StoreScripting().failNextLookups(2, failure);

  auto delegate = std::make_shared<RecordingRequestDelegate>();
  auto request = SKProductsRequest::make({"gems.small"});
  request->setDelegate(delegate);
  request->start();
  drainMainQueue();
  ASSERT_TRUE(delegate->error);
  EXPECT_FALSE(delegate->response);
  EXPECT_TRUE(delegate->onMain);
  EXPECT_EQ(delegate->error->domain, kSKErrorDomain);
  EXPECT_EQ(delegate->error->code, 7);

  try {
    Product::products({"gems.small"});
    ADD_FAILURE() << "the second lookup should fail";
  } catch (const StoreKitException& e) {
    EXPECT_EQ(e.error.code, 7);
  }
  EXPECT_EQ(Product::products({"gems.small"}).size(), 1u) << "only two lookups were armed";
}

TEST_F(StoreKitObserverTest, UnreadableCataloguesLeaveTheStoreEmpty) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"not JSON", "{\"products\": ["},
      {"not an object", "[1, 2]"},
      {"products not a list", "{\"products\": {}}"},
      {"nested too deep", "{\"products\": " + std::string(400, '[') + std::string(400, ']') + "}"},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    app.writeBundleFile("StoreCatalogue.json", bytes);
    Store::shared().configure(settings());
    EXPECT_TRUE(Store::shared().catalogue().empty());
    EXPECT_TRUE(Product::products({"gems.small"}).empty());
  }
  // An entry of the wrong shape is skipped, the others stay.
  app.writeBundleFile("StoreCatalogue.json",
                      R"({"products": [{"id": 5}, {"id": "a", "price": 1}, {"id": "b"}, "c"]})");
  Store::shared().configure(settings());
  ASSERT_EQ(Store::shared().catalogue().size(), 1u);
  EXPECT_EQ(Store::shared().catalogue()[0].id, "b");
}

// A game that leaves out what its purchases need in order to be verified hears why in the store's
// log as it configures the store: one error line naming the missing setting (never the key, nor
// where it lies), where otherwise a purchase would only fail later, at the server.
TEST_F(StoreKitObserverTest, TheStoresLogNamesTheSettingThatKeepsPurchasesFromBeingVerified) {
  const std::string cataloguePath = app.bundlePath() + "/StoreCatalogue.json";
  const auto catalogue = FileIO::readFile(cataloguePath);
  ASSERT_TRUE(catalogue);
  const std::string notAKey = app.folder() + "/not-a-key.pem";
  ASSERT_TRUE(FileIO::writeFileAtomically(notAKey, "-----BEGIN PRIVATE KEY-----\nnone", 0600));
  struct Case {
    const char* name;
    std::function<void(Store::Settings&)> change;
    const char* named;  // in the one error line; none: no error line
  };
  const std::vector<Case> cases = {
      {"everything set", [](Store::Settings&) {}, nullptr},
      {"no signing key", [](Store::Settings& s) { s.signingKeyPath.clear(); }, "signingKeyPath"},
      {"a signing key that is not there",
       [&](Store::Settings& s) { s.signingKeyPath = app.folder() + "/missing.pem"; },
       "signingKeyPath"},
      {"a signing key file holding no key", [&](Store::Settings& s) { s.signingKeyPath = notAKey; },
       "signingKeyPath"},
      {"no records folder", [](Store::Settings& s) { s.recordsDirectory.clear(); },
       "recordsDirectory"},
      {"a catalogue file that is not there",
       [&](Store::Settings& s) { s.catalogueFile = app.folder() + "/missing.json"; },
       "catalogueFile"},
      {"no catalogue in the bundle",
       [&](Store::Settings&) { std::filesystem::remove(cataloguePath); }, "StoreCatalogue.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.writeBundleFile("StoreCatalogue.json", *catalogue);
    Store::Settings changed = settings();
    c.change(changed);
    std::vector<std::string> lines;
    OSLog::setObserver([&](const OSLog::Entry& entry) {
      if (entry.category == "StoreKit" && entry.type == OSLogType::error)
        lines.push_back(entry.text);
    });
    Store::shared().configure(changed);
    OSLog::setObserver(nullptr);
    if (!c.named) {
      EXPECT_TRUE(lines.empty()) << lines.front();
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.named), std::string::npos) << lines[0];
    for (const std::string& secret : {changed.signingKeyPath, std::string("BEGIN")}) {
      if (!secret.empty()) {
        EXPECT_EQ(lines[0].find(secret), std::string::npos) << lines[0];
      }
    }
  }
}

// A game that never configures its store: its first store call opens it with the default
// settings, and the store's log names the call the game left out, once.
TEST(StoreKitUnconfigured, TheFirstStoreCallNamesTheMissingConfigureCall) {
  VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
  VeskTesting::TestApp app;
  app.writeBundleFile("StoreCatalogue.json", R"({"products": [{"id": "gems.small"}]})");
  std::vector<std::string> lines;
  OSLog::setObserver([&](const OSLog::Entry& entry) {
    if (entry.category == "StoreKit" && entry.type == OSLogType::error) lines.push_back(entry.text);
  });
  EXPECT_TRUE(SKPaymentQueue::canMakePayments());
  EXPECT_EQ(Product::products({"gems.small"}).size(), 1u);
  OSLog::setObserver(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Store::shared().configure"), std::string::npos) << lines[0];
  Store::shared().shutdown();
}

TEST_F(StoreKitObserverTest, EachScriptedOutcomeReachesObserversOnTheMainQueue) {
  struct Case {
    const char* name;
    PurchaseScript script;
    State state;
    std::optional<long> errorCode;
  };
  const std::vector<Case> cases = {
      {"no script", PurchaseScript{}, State::purchased, std::nullopt},
      {"purchased", script(Kind::purchased), State::purchased, std::nullopt},
      {"unverified", script(Kind::unverified), State::purchased, std::nullopt},
      {"no receipt", script(Kind::noReceipt), State::purchased, std::nullopt},
      {"cancelled", script(Kind::cancelled), State::failed, 2},
      {"failed", script(Kind::failed, 7), State::failed, 7},
      {"throws", script(Kind::throws), State::failed, 0},
  };
  auto observer = observe();
  observer->finishes = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    observer->seen.clear();
    const auto chargedBefore = Store::shared().chargedTransactions().size();
    VeskPlatform::StoreKit::StoreScripting().scriptNextPurchase(c.script);
    SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "tag", 1});
    EXPECT_TRUE(observer->seen.empty()) << "delivered inline in the caller";
    drainMainQueue();
    ASSERT_EQ(observer->seen.size(), 2u);
    EXPECT_EQ(observer->seen[0].state, State::purchasing);
    EXPECT_FALSE(observer->seen[0].identifier);
    EXPECT_EQ(observer->seen[1].state, c.state);
    EXPECT_EQ(observer->seen[1].errorCode, c.errorCode);
    if (c.errorCode) {
      EXPECT_EQ(observer->seen[1].errorDomain, kSKErrorDomain);
    }
    const auto charged = Store::shared().chargedTransactions();
    if (c.state == State::purchased) {
      ASSERT_EQ(charged.size(), chargedBefore + 1);
      EXPECT_EQ(observer->seen[1].identifier, std::to_string(charged.back().id));
      // Only a transaction the store vouches for has a signed record.
      EXPECT_EQ(std::filesystem::exists(recordsDirectory() + "/" +
                                        std::to_string(charged.back().id) + ".json"),
                c.script.kind != Kind::unverified);
      EXPECT_EQ(std::filesystem::exists(Store::receiptPath()), c.script.kind != Kind::noReceipt);
    } else {
      EXPECT_EQ(charged.size(), chargedBefore) << "nothing is charged";
      EXPECT_FALSE(observer->seen[1].identifier);
    }
    EXPECT_TRUE(Store::shared().unfinishedTransactions().empty()) << "finished by the observer";
    EXPECT_TRUE(SKPaymentQueue::defaultQueue().transactions().empty());
  }
  EXPECT_FALSE(observer->offMainThread);
}

TEST_F(StoreKitObserverTest, PaymentsAreChargedOnTheStoresThreadNotTheCallers) {
  struct Case {
    const char* name;
    PurchaseScript script;
  };
  const std::vector<Case> cases = {
      {"purchase", script(Kind::purchased)},
      {"storefront change the app accepts", script(Kind::storefrontChange, 0, "USA")},
  };
  auto observer = observe();
  observer->finishes = true;
  auto delegate = std::make_shared<AnsweringDelegate>(true);
  SKPaymentQueue::defaultQueue().setDelegate(delegate);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VeskPlatform::StoreKit::StoreScripting().setStorefront("CHN");
    drainMainQueue();
    observer->seen.clear();
    const std::size_t recordsBefore = recordCount();
    {
      GateScope scope;
      VeskPlatform::StoreKit::StoreScripting().scriptNextPurchase(c.script);
      SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "tag", 1});
      // The storefront change asks the delegate on the main queue before the charge.
      if (c.script.kind == Kind::storefrontChange) MainQueue::shared().drain();
      // Neither kept nor signed yet (the observer finishes what it is told of, so a charge
      // already delivered shows in the signed records only).
      EXPECT_EQ(keptCount(), 0u) << "charged on the caller's thread";
      EXPECT_EQ(recordCount(), recordsBefore) << "charged on the caller's thread";
      if (keptCount() != 0 || recordCount() != recordsBefore) continue;
      // The charge is under way on another thread, held before it keeps the transaction (the
      // store's lock is held there too: the test reads files only).
      EXPECT_TRUE(scope.gate->waitForHeldReading());
      EXPECT_EQ(keptCount(), 0u);
      EXPECT_EQ(recordCount(), recordsBefore);
    }
    drainMainQueue();
    ASSERT_FALSE(observer->seen.empty());
    EXPECT_EQ(observer->seen.back().state, State::purchased);
    const auto charged = Store::shared().chargedTransactions();
    ASSERT_FALSE(charged.empty());
    EXPECT_EQ(observer->seen.back().identifier, std::to_string(charged.back().id));
    EXPECT_TRUE(std::filesystem::exists(recordsDirectory() + "/" +
                                        std::to_string(charged.back().id) + ".json"));
    EXPECT_EQ(recordCount(), recordsBefore + 1);
  }
  EXPECT_FALSE(observer->offMainThread);
}

TEST_F(StoreKitObserverTest, PaymentsThatCannotBeMadeFailWithoutUsingAScript) {
  auto observer = observe();
  VeskPlatform::StoreKit::StoreScripting().scriptNextPurchase(script(Kind::cancelled));
  SKPaymentQueue::defaultQueue().add(SKPayment{"coins.us", "", 1});  // not sold in CHN
  VeskPlatform::StoreKit::StoreScripting().setCanMakePayments(false);
  EXPECT_FALSE(SKPaymentQueue::canMakePayments());
  SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "", 1});
  VeskPlatform::StoreKit::StoreScripting().setCanMakePayments(true);
  SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "", 1});
  drainMainQueue();
  ASSERT_EQ(observer->seen.size(), 6u);
  EXPECT_EQ(observer->seen[1].errorCode, static_cast<long>(SKErrorCode::storeProductNotAvailable));
  EXPECT_EQ(observer->seen[3].errorCode, static_cast<long>(SKErrorCode::paymentNotAllowed));
  EXPECT_EQ(observer->seen[5].errorCode, static_cast<long>(SKErrorCode::paymentCancelled));
}

TEST_F(StoreKitObserverTest, DeferredPurchasesWaitForApprovalOrDecline) {
  auto observer = observe();
  VeskPlatform::StoreKit::StoreScripting().scriptNextPurchase(script(Kind::deferred));
  VeskPlatform::StoreKit::StoreScripting().scriptNextPurchase(script(Kind::deferred));
  SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "first", 1});
  SKPaymentQueue::defaultQueue().add(SKPayment{"gems.large", "second", 1});
  drainMainQueue();
  ASSERT_EQ(observer->seen.size(), 4u);
  EXPECT_EQ(observer->seen[1].state, State::deferred);
  EXPECT_EQ(observer->seen[3].state, State::deferred);
  EXPECT_TRUE(Store::shared().chargedTransactions().empty());

  // A deferred transaction cannot be finished: it stays in the queue.
  SKPaymentQueue::defaultQueue().finishTransaction(observer->seen[1].transaction);
  EXPECT_EQ(SKPaymentQueue::defaultQueue().transactions().size(), 2u);

  VeskPlatform::StoreKit::StoreScripting().approveDeferred();  // the oldest: gems.small
  VeskPlatform::StoreKit::StoreScripting().declineDeferred();
  drainMainQueue();
  ASSERT_EQ(observer->seen.size(), 6u);
  EXPECT_EQ(observer->seen[4].productId, "gems.small");
  EXPECT_EQ(observer->seen[4].state, State::purchased);
  ASSERT_EQ(Store::shared().chargedTransactions().size(), 1u);
  EXPECT_EQ(observer->seen[4].identifier,
            std::to_string(Store::shared().chargedTransactions()[0].id));
  EXPECT_EQ(observer->seen[5].productId, "gems.large");
  EXPECT_EQ(observer->seen[5].state, State::failed);
  EXPECT_EQ(observer->seen[5].errorCode, static_cast<long>(SKErrorCode::paymentCancelled));
  // The same object went through every state.
  EXPECT_EQ(observer->seen[4].transaction, observer->seen[0].transaction);
}

TEST_F(StoreKitObserverTest, StorefrontChangeDuringAPurchaseAsksTheQueueDelegate) {
  struct Case {
    const char* name;
    std::optional<bool> answer;  // none: no delegate
    State state;
    std::optional<long> errorCode;
  };
  const std::vector<Case> cases = {
      {"continue", true, State::purchased, std::nullopt},
      {"stop", false, State::failed, static_cast<long>(SKErrorCode::storeProductNotAvailable)},
      {"no delegate", std::nullopt, State::purchased, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store::shared().configure(settings());
    auto observer = observe();
    observer->finishes = true;  // nothing is kept for the next case
    std::shared_ptr<AnsweringDelegate> delegate;
    if (c.answer) delegate = std::make_shared<AnsweringDelegate>(*c.answer);
    SKPaymentQueue::defaultQueue().setDelegate(delegate);
    VeskPlatform::StoreKit::StoreScripting().scriptNextPurchase(
        script(Kind::storefrontChange, 0, "USA"));
    SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "", 1});
    drainMainQueue();
    EXPECT_EQ(observer->storefrontChanges, std::vector<std::string>{"USA"});
    EXPECT_EQ(Storefront::current()->countryCode, "USA");
    if (delegate) {
      EXPECT_EQ(delegate->asked, std::vector<std::string>{"USA"});
      EXPECT_EQ(delegate->storefrontWhenAsked, "USA");
      EXPECT_EQ(delegate->stateWhenAsked, State::purchasing);
    }
    ASSERT_EQ(observer->seen.size(), 2u);
    EXPECT_EQ(observer->seen[1].state, c.state);
    EXPECT_EQ(observer->seen[1].errorCode, c.errorCode);
    EXPECT_EQ(Store::shared().chargedTransactions().size(), c.state == State::purchased ? 1u : 0u);
    EXPECT_TRUE(Store::shared().unfinishedTransactions().empty());
    if (c.state == State::purchased) {
      EXPECT_EQ(Store::shared().chargedTransactions()[0].storefront, "USA");
    }
    SKPaymentQueue::defaultQueue().removeTransactionObserver(observer);
  }
}

TEST_F(StoreKitObserverTest, ChargedTransactionsAreSignedRecordsTheServerCanVerify) {
  auto observer = observe();
  const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  SKPaymentQueue::defaultQueue().add(SKPayment{"gems.large", uuid, 1});
  SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "player-7", 1});
  drainMainQueue();
  const auto charged = Store::shared().chargedTransactions();
  ASSERT_EQ(charged.size(), 2u);

  const std::vector<std::pair<std::string, std::string>> expectedTokens = {
      {"gems.large", "0f8fad5b-d9cb-469f-a165-70867728950e"}, {"gems.small", ""}};
  nlohmann::json receiptExpected = nlohmann::json::array();
  for (std::size_t i = 0; i < charged.size(); ++i) {
    const std::string path = recordsDirectory() + "/" + std::to_string(charged[i].id) + ".json";
    auto bytes = FileIO::readFile(path);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto payloadText = VeskTesting::verifiedStorePayload(*bytes);
    ASSERT_TRUE(payloadText) << "signature does not verify";
    auto payload = nlohmann::json::parse(*payloadText);
    std::set<std::string> keys;
    for (const auto& item : payload.items()) keys.insert(item.key());
    EXPECT_EQ(keys,
              (std::set<std::string>{"transactionId", "productId", "bundleId", "appAccountToken",
                                     "storefront", "purchaseDateMs", "price", "currency"}));
    EXPECT_EQ(payload["transactionId"], std::to_string(charged[i].id));
    EXPECT_EQ(payload["productId"], expectedTokens[i].first);
    EXPECT_EQ(payload["appAccountToken"], expectedTokens[i].second);
    EXPECT_EQ(payload["bundleId"], "com.example.game");
    EXPECT_EQ(payload["storefront"], "CHN");
    EXPECT_EQ(payload["purchaseDateMs"], charged[i].purchaseDateMs);
    EXPECT_EQ(payload["currency"], "CNY");
    EXPECT_EQ(payload["price"], i == 0 ? "30.00" : "6.00");
    receiptExpected.push_back(nlohmann::json::parse(*bytes));
  }
  // A tampered payload no longer verifies.
  auto record = nlohmann::json::parse(
      *FileIO::readFile(recordsDirectory() + "/" + std::to_string(charged[0].id) + ".json"));
  std::string payload = record["payload"];
  payload.replace(payload.find("30.00"), 5, "00.30");
  record["payload"] = payload;
  EXPECT_FALSE(VeskTesting::verifiedStorePayload(record.dump()));

  // The app receipt lists the app's signed records.
  auto receipt = FileIO::readFile(Store::receiptPath());
  ASSERT_TRUE(receipt);
  EXPECT_EQ(nlohmann::json::parse(*receipt), receiptExpected);
  EXPECT_EQ(Store::receiptPath(), app.bundlePath() + "/_MASReceipt/sandboxReceipt");
}

TEST_F(StoreKitObserverTest, NoReceiptRemovesTheReceiptJustBeforeTheAppHearsOfThePurchase) {
  class ReceiptChecker : public RecordingObserver {
   public:
    void paymentQueueUpdatedTransactions(
        SKPaymentQueue& queue,
        const std::vector<std::shared_ptr<SKPaymentTransaction>>& transactions) override {
      for (const auto& t : transactions) {
        if (t->transactionState() == State::purchased) {
          receiptPresent.push_back(std::filesystem::exists(Store::receiptPath()));
        }
      }
      RecordingObserver::paymentQueueUpdatedTransactions(queue, transactions);
    }
    std::vector<bool> receiptPresent;
  };
  auto observer = std::make_shared<ReceiptChecker>();
  SKPaymentQueue::defaultQueue().addTransactionObserver(observer);
  SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "", 1});
  VeskPlatform::StoreKit::StoreScripting().scriptNextPurchase(script(Kind::noReceipt));
  SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "", 1});
  drainMainQueue();
  EXPECT_EQ(observer->receiptPresent, (std::vector<bool>{true, false}));
  // The next purchase writes a receipt again, holding the records of what is still unfinished:
  // all three purchases (none was finished).
  SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "", 1});
  drainMainQueue();
  auto receipt = FileIO::readFile(Store::receiptPath());
  ASSERT_TRUE(receipt);
  EXPECT_EQ(nlohmann::json::parse(*receipt).size(), 3u);
}

TEST_F(StoreKitObserverTest, ExternalTransactionsReachObserversAsPurchased) {
  auto observer = observe();
  auto injected = VeskPlatform::StoreKit::StoreScripting().injectExternalTransaction("gems.large");
  EXPECT_TRUE(injected.external);
  drainMainQueue();
  ASSERT_EQ(observer->seen.size(), 1u);
  EXPECT_EQ(observer->seen[0].state, State::purchased);
  EXPECT_EQ(observer->seen[0].identifier, std::to_string(injected.id));
  EXPECT_EQ(observer->seen[0].productId, "gems.large");
  ASSERT_EQ(SKPaymentQueue::defaultQueue().transactions().size(), 1u);
  SKPaymentQueue::defaultQueue().finishTransaction(observer->seen[0].transaction);
  EXPECT_TRUE(SKPaymentQueue::defaultQueue().transactions().empty());
  EXPECT_TRUE(Store::shared().unfinishedTransactions().empty());
}

TEST_F(StoreKitObserverTest, ObserversThatAreGoneAreSkipped) {
  auto kept = observe();
  { auto gone = observe(); }
  SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "", 1});
  drainMainQueue();
  EXPECT_EQ(kept->seen.size(), 2u);
}

// Each way a transaction reaches the queue and each way it is finished: once finished, its view
// is neither in the queue nor in either of the queue's indexes (by view and by transaction id), so
// the queue's memory follows the unfinished transactions, not the finishes since the start.
TEST_F(StoreKitObserverTest, FinishedTransactionsLeaveThePaymentQueuesIndex) {
  using VeskPlatform::StoreKit::StoreScripting;
  std::shared_ptr<RecordingObserver> current;
  struct Case {
    const char* name;
    std::function<void()> buy;  // brings one transaction to the queue as purchased or failed
    bool byIdentifier;          // finished through the asynchronous interface by its id
  };
  const std::vector<Case> cases = {
      {"a payment",
       [] {
         SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "", 1});
       },
       false},
      {"a payment finished by id",
       [] {
         SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "", 1});
       },
       true},
      {"an external transaction", [] { StoreScripting().injectExternalTransaction("gems.small"); },
       false},
      {"an external transaction finished by id",
       [] { StoreScripting().injectExternalTransaction("gems.small"); }, true},
      {"an approved deferred payment",
       [] {
         StoreScripting().scriptNextPurchase(script(Kind::deferred));
         SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "", 1});
         StoreScripting().approveDeferred();
       },
       false},
      {"a failed payment",
       [] {
         StoreScripting().scriptNextPurchase(script(Kind::failed, 2));
         SKPaymentQueue::defaultQueue().add(SKPayment{"gems.small", "", 1});
       },
       false},
      {"a transaction of an earlier run",
       [&] {
         Product::products({"gems.small"}).at(0).purchase(PurchaseOptions{});
         restart();
         SKPaymentQueue::defaultQueue().addTransactionObserver(current);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = observe();
    for (int round = 0; round < 3; ++round) {
      const std::size_t before = current->seen.size();
      c.buy();
      drainMainQueue();
      ASSERT_GT(current->seen.size(), before);
      const auto& last = current->seen.back();
      ASSERT_NE(last.state, State::purchasing);
      EXPECT_EQ(StoreScripting().queueIndexSize(), 1u);
      if (c.byIdentifier) {
        ASSERT_TRUE(last.identifier);
        Transaction transaction;
        transaction.id = std::stoull(*last.identifier);
        transaction.finish();
      } else {
        SKPaymentQueue::defaultQueue().finishTransaction(last.transaction);
      }
      EXPECT_EQ(StoreScripting().queueIndexSize(), 0u) << "round " << round;
    }
    EXPECT_TRUE(Store::shared().unfinishedTransactions().empty());
    SKPaymentQueue::defaultQueue().removeTransactionObserver(current);
  }

  // A transaction of an earlier run finished by id after an observer was added and before the
  // main queue handed it over: the queue makes no view of it, and the observer hears nothing.
  const auto earlier =
      Product::products({"gems.small"}).at(0).purchase(PurchaseOptions{}).verification->transaction;
  restart();
  current = observe();
  earlier.finish();
  drainMainQueue();
  EXPECT_TRUE(current->seen.empty());
  EXPECT_EQ(StoreScripting().queueIndexSize(), 0u);
  EXPECT_TRUE(SKPaymentQueue::defaultQueue()
                  .transactionsWithIdentifier(std::to_string(earlier.id))
                  .empty());
}
