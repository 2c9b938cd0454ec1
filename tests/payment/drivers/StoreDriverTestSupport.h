#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ThirdParty/Apple/IAP/IAPProtocol.h"
#include "core/LogTestSupport.h"
#include "facade/CategoryLogTest.h"
#include "platform/StoreKitKeptBacklog.h"
#include "platform/foundation/MainQueue.h"
#include "platform/storekit/Store.h"
#include "platform/storekit/StoreScripting.h"
#include "platform/storekit/TaskPool.h"
#include "testing/VeskDevKeys.h"

namespace VeskTesting {

// Records every report of a store driver as one line of text, from any thread:
//   currency <currency> <country>
//   success <transaction id> <country> <origin> <product> <account token>
//   failed <status> <error domain>/<code>|- <origin> <transaction id> <product> <account token>
//   region <country>
//   continue? <country>
// Texts that are empty are written as "-".
class RecordingStoreDelegate : public VeskAPI::StoreKitDelegate {
 public:
  void queryProductCurrencyResult(const std::string& currencyCode,
                                  const std::string& countryCode) override {
    add("currency " + shown(currencyCode) + " " + shown(countryCode));
  }
  void paySuccessResult(const std::string& transactionId, const std::string& countryCode,
                        const VeskAPI::StoreReportContext& context) override {
    add("success " + shown(transactionId) + " " + shown(countryCode) + " " + describe(context));
  }
  void payFailedStatus(VeskAPI::IAPFailureStatus status,
                       const std::optional<VeskAPI::StoreError>& error,
                       const VeskAPI::StoreReportContext& context) override {
    const std::string failure =
        error ? error->domain + "/" + std::to_string(error->code) : std::string("-");
    add("failed " + std::to_string(static_cast<int>(status)) + " " + failure + " " +
        describe(context));
  }
  void didchangeRegion(const std::string& countryCode) override {
    add("region " + shown(countryCode));
  }
  bool shouldContinuePayment(const std::string& countryCode) override {
    add("continue? " + shown(countryCode));
    return answer.load();
  }

  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

  std::atomic<bool> answer{true};  // of shouldContinuePayment

  static std::string shown(const std::string& text) { return text.empty() ? "-" : text; }

 private:
  static std::string describe(const VeskAPI::StoreReportContext& context) {
    const bool purchase = context.origin == VeskAPI::StoreReportContext::Origin::purchase;
    return std::string(purchase ? "purchase" : "update") + " " + shown(context.transactionId) +
           " " + shown(context.productId) + " " + shown(context.accountToken);
  }
  void add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// A fresh app whose bundle holds a store catalogue, with the store configured on it and the
// payment log captured. Shuts the store and the task pool down at the end.
class StoreDriverTest : public CategoryLogTest {
 protected:
  static constexpr const char* kCatalogue = R"({"products": [
    {"id": "gem.6", "name": "6 gems", "description": "a few gems", "price": "6.00",
     "currency": "CNY", "storefronts": ["CHN"]},
    {"id": "gem.30", "name": "30 gems", "description": "more gems", "price": "30.00",
     "currency": "CNY"},
    {"id": "coin.usa", "name": "coins", "description": "sold abroad", "price": "0.99",
     "currency": "USD", "storefronts": ["USA"]}]})";

  void SetUp() override {
    CategoryLogTest::SetUp();
    app.writeBundleFile("StoreCatalogue.json", kCatalogue);
    configureStore();
  }
  void TearDown() override {
    VeskPlatform::StoreKit::Store::shared().shutdown();
    VeskPlatform::TaskPool::shutdown();
    CategoryLogTest::TearDown();
  }

  // Configures the store anew (a restarted process keeps the unfinished transactions).
  void configureStore(const std::string& storefront = "CHN") {
    VeskPlatform::StoreKit::Store::Settings settings;
    settings.storefront = storefront;
    // Signed records make the app's receipt; without them a purchase has none.
    settings.signingKeyPath = kDevStorePrivateKeyPath;
    settings.recordsDirectory = app.folder() + "/records";
    store().configure(settings);
    chargedBefore_ = store().chargedTransactions().size();
  }
  static VeskPlatform::StoreKit::Store& store() { return VeskPlatform::StoreKit::Store::shared(); }
  // Restarts the store on an app root whose earlier runs kept transactions 1 to `count` of gem.6,
  // bought with the user name `username`, charged and unfinished.
  void keepBacklog(std::uint64_t count, const std::string& username) {
    store().shutdown();
    ASSERT_NO_FATAL_FAILURE(
        writeKeptBacklog(count, "gem.6", [&](std::uint64_t) { return username; }));
    configureStore();
  }

  // Lets the store, the pool and the main queue run until none of them has work left.
  static void settle() {
    for (int round = 0; round < 1000; ++round) {
      const bool poolIdle = VeskPlatform::TaskPool::waitUntilIdle();
      const bool storeIdle = store().waitUntilIdle();
      const std::size_t ran = VeskPlatform::MainQueue::shared().drain();
      if (poolIdle && storeIdle && ran == 0) {
        if (VeskPlatform::TaskPool::waitUntilIdle() && store().waitUntilIdle() &&
            VeskPlatform::MainQueue::shared().drain() == 0) {
          return;
        }
      }
    }
    ADD_FAILURE() << "the store did not become idle";
  }

  // The ids of the transactions the store still keeps unfinished, in decimal.
  static std::vector<std::string> unfinishedIds() {
    std::vector<std::string> ids;
    for (const auto& transaction : store().unfinishedTransactions()) {
      ids.push_back(std::to_string(transaction.id));
    }
    return ids;
  }
  // The decimal id of the n-th transaction charged since the store was last configured (""
  // when there is none).
  std::string chargedId(std::size_t n = 0) const {
    const auto charged = store().chargedTransactions();
    const std::size_t at = chargedBefore_ + n;
    return at < charged.size() ? std::to_string(charged[at].id) : std::string();
  }

  static VeskPlatform::StoreKit::PurchaseScript scripted(
      VeskPlatform::StoreKit::PurchaseScript::Kind kind, long errorCode = 0) {
    VeskPlatform::StoreKit::PurchaseScript script;
    script.kind = kind;
    script.errorCode = errorCode;
    return script;
  }
  // A purchase during which the storefront becomes `storefront`.
  static VeskPlatform::StoreKit::PurchaseScript storefrontChange(const std::string& storefront) {
    auto script = scripted(VeskPlatform::StoreKit::PurchaseScript::Kind::storefrontChange);
    script.newStorefront = storefront;
    return script;
  }

  // The texts with each "{id}" replaced by `id`.
  static std::vector<std::string> withId(std::vector<std::string> texts, const std::string& id) {
    for (auto& text : texts) {
      for (auto at = text.find("{id}"); at != std::string::npos; at = text.find("{id}")) {
        text.replace(at, 4, id);
      }
    }
    return texts;
  }
  static std::vector<std::string> sorted(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  using DriverMaker =
      std::function<std::shared_ptr<VeskAPI::IAPProtocol>(VeskAPI::StoreKitDelegate*)>;

  // Buys `product` with `token` under `script` and lets everything run.
  static void buy(VeskAPI::IAPProtocol& driver, VeskPlatform::StoreKit::PurchaseScript script,
                  const std::string& token, const std::string& product = "gem.6") {
    VeskPlatform::StoreKit::StoreScripting(store()).scriptNextPurchase(std::move(script));
    driver.requestProduct(product, token);
    settle();
  }

  // One purchase outcome: what the delegate hears ("{id}" is the charged transaction's id),
  // whether the transaction stays unfinished, and a payment log line the outcome writes once.
  struct OutcomeCase {
    const char* name;
    VeskPlatform::StoreKit::PurchaseScript script;
    std::vector<std::string> expected;
    bool staysUnfinished;
    std::string logLine;
  };
  // Runs each case on a freshly configured store with a new driver buying gem.6 with `token`.
  void checkOutcomes(const std::vector<OutcomeCase>& cases, const DriverMaker& make,
                     const std::string& token) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      configureStore();
      auto driver = make(&delegate);
      settle();
      delegate.clear();
      const auto linesBefore = paymentLinesWith(c.logLine).size();
      buy(*driver, c.script, token);
      const std::string id = chargedId();
      EXPECT_EQ(delegate.events(), withId(c.expected, id));
      EXPECT_EQ(unfinishedIds(),
                c.staysUnfinished ? std::vector<std::string>{id} : std::vector<std::string>{});
      EXPECT_EQ(paymentLinesWith(c.logLine).size(), linesBefore + 1);
      // This case's transaction is out of the way of the next one.
      if (!id.empty()) driver->finishTransaction(id);
      settle();
    }
  }

  // A storefront change to "USA" during a purchase of gem.30: with or without a delegate and its
  // answer, what the delegate hears (in any order), the question's log line and whether the
  // purchase was charged.
  struct StorefrontCase {
    const char* name;
    bool withDelegate;
    bool answer;
    std::vector<std::string> expected;
    std::string logLine;
    bool charged;
  };
  void checkStorefrontChanges(const std::vector<StorefrontCase>& cases, const DriverMaker& make,
                              const std::string& token) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      configureStore();
      auto driver = make(c.withDelegate ? &delegate : nullptr);
      settle();
      delegate.clear();
      delegate.answer = c.answer;
      const auto askedBefore = paymentLinesWith("AppID改变").size();
      buy(*driver, storefrontChange("USA"), token, "gem.30");
      const std::string id = chargedId();
      EXPECT_EQ(id.empty(), !c.charged);
      EXPECT_EQ(sorted(delegate.events()), sorted(withId(c.expected, id)));
      const auto asked = paymentLinesWith("AppID改变");
      ASSERT_EQ(asked.size(), askedBefore + 1);
      EXPECT_EQ(asked.back(), c.logLine);
      if (!id.empty()) driver->finishTransaction(id);
      settle();
    }
  }

  std::vector<std::string> paymentLines() { return logLines("DaduDID.Payment"); }
  // Payment log lines that contain `text`.
  std::vector<std::string> paymentLinesWith(const std::string& text) {
    std::vector<std::string> out;
    for (auto& line : paymentLines()) {
      if (line.find(text) != std::string::npos) out.push_back(line);
    }
    return out;
  }

  RecordingStoreDelegate delegate;

 private:
  std::size_t chargedBefore_ = 0;
};

}  // namespace VeskTesting
