/*
 * Checks the StoreKit2 driver against a scripted in-process store by comparing three records of
 * each step: the event lines the delegate received, the store's charged and unfinished
 * transactions, and the payment log. A test scripts or alters the store, calls the driver, then
 * lets the store, the task pool and the main queue settle before reading results, because a driver
 * call may return before its work is done. The store and the pool are shared by the whole process
 * and a test's log keeps growing, so loops configure the store anew, finish what they bought, or
 * count log lines relative to an earlier count.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ThirdParty/Apple/IAP/IAPManager.h"
#include "ThirdParty/Apple/IAP/StoreDrivers.h"
#include "ThirdParty/Apple/IAP/StoreKit2.h"
#include "payment/drivers/StoreDriverTestSupport.h"
#include "platform/storekit/StoreScripting.h"

namespace VeskTesting {
namespace {

using VeskAPI::StoreKit2;
using VeskPlatform::StoreKit::PurchaseScript;
using VeskPlatform::StoreKit::StoreKitErrorCode;
using VeskPlatform::StoreKit::VerificationErrorKind;

// Both constants are one UUID in two spellings. Tests hand the upper-case one to the driver and
// expect the lower-case one back, so a driver that passed the text through unchanged would fail.
constexpr const char* kUpperToken = "0F2C4A1E-1D2B-4C3D-8E9F-A0B1C2D3E4F5";
constexpr const char* kLowerToken = "0f2c4a1e-1d2b-4c3d-8e9f-a0b1c2d3e4f5";

class StoreKit2Test : public StoreDriverTest {
 protected:
  // Settling here delivers whatever the store reports to a new driver, such as transactions kept
  // from an earlier run, before the caller clears or compares the events. The restart test relies
  // on this and compares right after the call.
  std::shared_ptr<StoreKit2> makeDriver(VeskAPI::StoreKitDelegate* to) {
    auto driver = StoreKit2::make(to);
    settle();
    return driver;
  }
  // Buys gem.6, with this driver's usual token unless told otherwise.
  static void buy(VeskAPI::IAPProtocol& driver, PurchaseScript script,
                  const std::string& token = kUpperToken) {
    // The qualification is needed: this overload hides the base one, so a plain buy(...) would
    // call itself without end. The product is left to the base's default.
    StoreDriverTest::buy(driver, std::move(script), token);
  }
  // The purchase is charged, but its record fails verification for the given reason. The reason
  // comes back as the number after "VerificationError/" in the events, for example 4 for
  // invalidSignature.
  static PurchaseScript unverified(VerificationErrorKind kind) {
    PurchaseScript script;
    script.kind = PurchaseScript::Kind::unverified;
    script.verificationError = kind;
    return script;
  }
};

TEST_F(StoreKit2Test, FactoryMakesTheDriverOfTheChosenInterface) {
  auto asynchronous = VeskAPI::makeStoreDriver(true, nullptr);
  auto observer = VeskAPI::makeStoreDriver(false, &delegate);
  // The cast gives null for any other class, so this proves which driver stands behind the common
  // interface.
  EXPECT_NE(std::dynamic_pointer_cast<StoreKit2>(asynchronous), nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<VeskAPI::IAPManager>(observer), nullptr);
}

TEST_F(StoreKit2Test, AccountTokenIsUsedOnlyWhenItIsAUuid) {
  struct Case {
    std::string text;
    std::optional<std::string> uuid;
  };
  // The braces, the extra digit and the dropped digit give 38, 37 and 35 characters, so a length
  // check refuses them. The last three texts are 36 long like a real UUID and need a check of each
  // position: a hyphen in the wrong place, the non-hex letter g, and a byte above 0x7F, which is
  // negative where char is signed.
  const std::vector<Case> cases = {
      {kUpperToken, std::string(kLowerToken)},
      {kLowerToken, std::string(kLowerToken)},
      {"", std::nullopt},
      {"order-7", std::nullopt},
      {std::string("{") + kLowerToken + "}", std::nullopt},
      {std::string(kLowerToken) + "0", std::nullopt},
      {std::string(kLowerToken).substr(1), std::nullopt},
      {"0f2c4a1e1d2b-4c3d-8e9f-a0b1c2d3e4f5-", std::nullopt},  // hyphens misplaced
      {"0f2c4a1e-1d2b-4c3d-8e9f-a0b1c2d3e4fg", std::nullopt},
      {"0f2c4a1e-1d2b-4c3d-8e9f-a0b1c2d3e4f\xC3", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StoreKit2::canonicalUuid(c.text), c.uuid) << c.text;
  }
  // Purchases: a UUID tags the purchase in lower case; anything else buys without a tag.
  auto driver = makeDriver(&delegate);
  // One driver serves all three purchases, so each turn clears the events first and finishes its
  // own transaction last, leaving nothing unfinished for the next.
  for (const std::string& token :
       {std::string(kUpperToken), std::string(""), std::string("order-7")}) {
    SCOPED_TRACE(token);
    delegate.clear();
    buy(*driver, scripted(PurchaseScript::Kind::purchased), token);
    const auto charged = store().chargedTransactions();
    ASSERT_FALSE(charged.empty());
    // The table above has already pinned canonicalUuid, so it can supply the expectation here: the
    // lower-case UUID for the first token and no tag for "" and "order-7", which the event line
    // shows as "-".
    const auto uuid = StoreKit2::canonicalUuid(token);
    EXPECT_EQ(charged.back().appAccountToken, uuid);
    const std::string id = std::to_string(charged.back().id);
    EXPECT_EQ(delegate.events(),
              std::vector<std::string>{"success " + id + " CHN purchase " + id + " gem.6 " +
                                       RecordingStoreDelegate::shown(uuid.value_or(""))});
    driver->finishTransaction(id);
    settle();
  }
  // Account tokens must stay out of the payment log in either spelling, and so must a text that
  // was refused as a UUID.
  EXPECT_TRUE(paymentLinesWith("0F2C4A1E").empty());
  EXPECT_TRUE(paymentLinesWith("0f2c4a1e").empty());
  EXPECT_TRUE(paymentLinesWith("order-7").empty());
}

TEST_F(StoreKit2Test, LookupsReportCurrencyOrWhyNothingWasFound) {
  struct Case {
    const char* name;
    bool query;
    std::string product;
    std::string storefront;
    std::vector<std::string> expected;
    std::string logLine;
  };
  // Status 1 without an error means the lookup worked but found nothing. It covers both coin.usa,
  // which the catalogue sells in USA alone, and "nope", which the catalogue lacks. gem.30 lists no
  // storefronts, so it is found even with an empty one, and the missing country is written as "-".
  // A currency query has no account token to report, while a purchase reports its token in lower
  // case.
  const std::vector<Case> cases = {
      {"currency",
       true,
       "gem.6",
       "CHN",
       {"currency CNY CHN"},
       "level=info msg=query product currency successful"},
      {"currency without a storefront",
       true,
       "gem.30",
       "",
       {"currency CNY -"},
       "level=info msg=query product currency successful"},
      {"query for a product not sold here",
       true,
       "coin.usa",
       "CHN",
       {"failed 1 - purchase - coin.usa -"},
       "level=warning msg=query product currency failed (step1)"},
      {"purchase of an unknown product",
       false,
       "nope",
       "CHN",
       {"failed 1 - purchase - nope " + std::string(kLowerToken)},
       "level=info msg=request product failed (step1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    configureStore(c.storefront);
    auto driver = makeDriver(&delegate);
    delegate.clear();
    // Two cases expect the same log line and the log spans the whole loop, so the check is for one
    // more line than before, not for exactly one.
    const auto before = paymentLinesWith(c.logLine).size();
    if (c.query) {
      driver->queryProductCurrency(c.product);
    } else {
      driver->requestProduct(c.product, kUpperToken);
    }
    settle();
    EXPECT_EQ(delegate.events(), c.expected);
    EXPECT_EQ(paymentLinesWith(c.logLine).size(), before + 1);
    EXPECT_TRUE(store().chargedTransactions().empty());
  }
}

TEST_F(StoreKit2Test, FailedLookupIsReportedWithItsError) {
  auto driver = makeDriver(&delegate);
  // Two failures are armed, one for each call below. Settling between the calls keeps the order of
  // events and log lines fixed.
  VeskPlatform::StoreKit::StoreScripting(store()).failNextLookups(
      2, VeskAPI::StoreError{"StoreKitError", long(StoreKitErrorCode::networkError), "Offline."});
  driver->queryProductCurrency("gem.6");
  settle();
  driver->requestProduct("gem.6", kUpperToken);
  settle();
  EXPECT_EQ(delegate.events(),
            (std::vector<std::string>{
                "failed 0 StoreKitError/1 purchase - gem.6 -",
                "failed 0 StoreKitError/1 purchase - gem.6 " + std::string(kLowerToken)}));
  // The error's description is checked in the log, because the recorded events hold just its
  // domain and code.
  EXPECT_EQ(paymentLinesWith("(step2)"),
            (std::vector<std::string>{
                "level=error msg=query product failed (step2) error-description=Offline.",
                "level=error msg=request product failed (step2) error-description=Offline."}));
  EXPECT_TRUE(store().chargedTransactions().empty());
}

TEST_F(StoreKit2Test, EachPurchaseOutcomeIsReportedAndOnlyUnverifiedPurchasesAreFinished) {
  const std::string token = kLowerToken;
  // Expected lines with {id} belong to charged purchases. A verified one must stay unfinished
  // until the app finishes it, whereas an unverified one is reported with status 8 and must
  // already be finished when the check runs. Cancelled, failed and pending purchases charge
  // nothing, so their lines have "-" for the transaction.
  const std::vector<OutcomeCase> cases = {
      {"verified",
       scripted(PurchaseScript::Kind::purchased),
       {"success {id} CHN purchase {id} gem.6 " + token},
       true,
       "level=info msg=purchase successful"},
      {"cancelled",
       scripted(PurchaseScript::Kind::cancelled),
       {"failed 3 - purchase - gem.6 " + token},
       false,
       "level=info msg=userCancelled"},
      {"store error",
       scripted(PurchaseScript::Kind::failed, long(StoreKitErrorCode::networkError)),
       {"failed 4 StoreKitError/1 purchase - gem.6 " + token},
       false,
       "level=error msg=purchase failed error-description="},
      {"revoked certificate",
       unverified(VerificationErrorKind::revokedCertificate),
       {"failed 8 VerificationError/0 purchase {id} gem.6 " + token},
       false,
       "level=warning msg=revokedCertificate"},
      {"invalid certificate chain",
       unverified(VerificationErrorKind::invalidCertificateChain),
       {"failed 8 VerificationError/1 purchase {id} gem.6 " + token},
       false,
       "level=warning msg=invalidCertificateChain"},
      {"invalid device verification",
       unverified(VerificationErrorKind::invalidDeviceVerification),
       {"failed 8 VerificationError/2 purchase {id} gem.6 " + token},
       false,
       "level=warning msg=invalidDeviceVerification"},
      {"invalid encoding",
       unverified(VerificationErrorKind::invalidEncoding),
       {"failed 8 VerificationError/3 purchase {id} gem.6 " + token},
       false,
       "level=warning msg=invalidEncoding"},
      {"invalid signature",
       unverified(VerificationErrorKind::invalidSignature),
       {"failed 8 VerificationError/4 purchase {id} gem.6 " + token},
       false,
       "level=warning msg=invalidSignature"},
      {"missing properties",
       unverified(VerificationErrorKind::missingRequiredProperties),
       {"failed 8 VerificationError/5 purchase {id} gem.6 " + token},
       false,
       "level=warning msg=missingRequiredProperties"},
      {"another kind",
       unverified(VerificationErrorKind::other),
       {"failed 8 VerificationError/6 purchase {id} gem.6 " + token},
       false,
       "level=warning msg=default"},
      // Waiting for approval ends the purchase call as cancelled for now.
      {"pending",
       scripted(PurchaseScript::Kind::deferred),
       {"failed 3 - purchase - gem.6 " + token},
       false,
       "level=info msg=pending"},
  };
  checkOutcomes(cases, StoreKit2::make, kUpperToken);
}

TEST_F(StoreKit2Test, PendingPurchaseIsReportedByTheUpdatesOnceApproved) {
  auto driver = makeDriver(&delegate);
  buy(*driver, scripted(PurchaseScript::Kind::deferred));
  const std::string ended = std::string("failed 3 - purchase - gem.6 ") + kLowerToken;
  EXPECT_EQ(delegate.events(), std::vector<std::string>{ended});
  VeskPlatform::StoreKit::StoreScripting(store()).approveDeferred();
  settle();
  const std::string id = chargedId();
  ASSERT_FALSE(id.empty());
  // The approval arrives with origin "update" rather than "purchase", yet keeps the account token,
  // so the app can still tell which order it pays for.
  EXPECT_EQ(delegate.events(), (std::vector<std::string>{ended, "success " + id + " CHN update " +
                                                                    id + " gem.6 " + kLowerToken}));
  EXPECT_EQ(unfinishedIds(), std::vector<std::string>{id});
}

TEST_F(StoreKit2Test, FinishingMatchesOnlyTheExactDecimalIdentifier) {
  auto driver = makeDriver(&delegate);
  buy(*driver, scripted(PurchaseScript::Kind::purchased));
  const std::string id = chargedId();
  ASSERT_FALSE(id.empty());
  // Lenient number parsing would accept a leading plus or space and a trailing letter, and so
  // finish the real transaction. The last text is 2^64, one past the largest 64-bit value, which
  // would wrap to 0. The empty text has to come first: its log search below matches every "start
  // finishTransaction" line, so the count is 1 only while no other has been written.
  for (const std::string& other : {std::string(""), std::string("abc"), "+" + id, id + "x",
                                   " " + id, id + "0", std::string("18446744073709551616")}) {
    driver->finishTransaction(other);
    settle();
    EXPECT_EQ(unfinishedIds(), std::vector<std::string>{id}) << "finishing '" << other << "'";
    EXPECT_EQ(paymentLinesWith("is finished").size(), 0u);
    EXPECT_EQ(paymentLinesWith("msg=start finishTransaction: " + other).size(), 1u);
  }
  driver->finishTransaction(id);
  settle();
  EXPECT_TRUE(unfinishedIds().empty());
  EXPECT_EQ(paymentLinesWith("is finished"),
            std::vector<std::string>{"level=info msg=" + id + " is finished (verified)"});
}

TEST_F(StoreKit2Test, UpdatesAreReportedUnfinishedAndAnUnverifiedOneOnlyOncePerProcess) {
  // The ids live outside the block because the first driver is released at its end, while the
  // transactions are looked for again after the restart.
  std::string verifiedId;
  std::string unverifiedId;
  {
    auto driver = makeDriver(&delegate);
    verifiedId = std::to_string(VeskPlatform::StoreKit::StoreScripting(store())
                                    .injectExternalTransaction("gem.30", true)
                                    .id);
    settle();
    unverifiedId = std::to_string(VeskPlatform::StoreKit::StoreScripting(store())
                                      .injectExternalTransaction("gem.30", false)
                                      .id);
    settle();
    // Unlike an unverified purchase, an unverified update is reported with status 4 and left
    // unfinished. The second 4 is the invalidSignature code and has nothing to do with the status.
    EXPECT_EQ(delegate.events(),
              (std::vector<std::string>{
                  "success " + verifiedId + " CHN update " + verifiedId + " gem.30 -",
                  "failed 4 VerificationError/4 update " + unverifiedId + " gem.30 -"}));
    EXPECT_EQ(unfinishedIds(), (std::vector<std::string>{verifiedId, unverifiedId}));
  }
  // The store restarts and delivers both again: the verified one is reported again, the
  // unverified one is not.
  store().shutdown();
  configureStore();
  delegate.clear();
  auto driver = makeDriver(&delegate);
  EXPECT_EQ(delegate.events(), std::vector<std::string>{"success " + verifiedId + " CHN update " +
                                                        verifiedId + " gem.30 -"});
  // Two lines of each kind, one per run, show that the unverified transaction did reach the second
  // driver and that just its report was held back. What was already reported must therefore
  // outlast a single driver.
  EXPECT_EQ(paymentLinesWith("msg=observeTransactionUpdates unverified").size(), 2u);
  EXPECT_EQ(paymentLinesWith("msg=observeTransactionUpdates verified").size(), 2u);
  // An unverified transaction that is no longer reported can still be finished by its id.
  driver->finishTransaction(unverifiedId);
  settle();
  EXPECT_EQ(unfinishedIds(), std::vector<std::string>{verifiedId});
  EXPECT_EQ(
      paymentLinesWith("is finished"),
      std::vector<std::string>{"level=info msg=" + unverifiedId + " is finished (unverified)"});
}

TEST_F(StoreKit2Test, StorefrontChangesAreReported) {
  auto driver = makeDriver(&delegate);
  VeskPlatform::StoreKit::StoreScripting(store()).setStorefront("USA");
  settle();
  // coin.usa is sold in USA alone, so finding it shows that lookups follow the new storefront.
  driver->queryProductCurrency("coin.usa");
  settle();
  EXPECT_EQ(delegate.events(), (std::vector<std::string>{"region USA", "currency USD USA"}));
  EXPECT_EQ(paymentLinesWith("切换地区"),
            std::vector<std::string>{"level=warning msg=切换地区 country-code=USA"});
}

TEST_F(StoreKit2Test, StorefrontChangeDuringPurchaseAsksWhetherToGoOn) {
  const std::string token = kLowerToken;
  // The first log field repeats the delegate's reply, or nil when there is no delegate to ask; the
  // second is the decision taken. Without a delegate the purchase goes on although the case's
  // answer is false. A refusal ends with status 4 and no charge.
  const std::vector<StorefrontCase> cases = {
      {"go on",
       true,
       true,
       {"region USA", "continue? USA", "success {id} USA purchase {id} gem.30 " + token},
       "level=warning msg=AppID改变，拦截支付 country-code=USA disable-china-region-payment=true "
       "should-continue-payment=true",
       true},
      {"stop",
       true,
       false,
       {"region USA", "continue? USA", "failed 4 StoreKitError/3 purchase - gem.30 " + token},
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
  checkStorefrontChanges(cases, StoreKit2::make, kUpperToken);
}

// Work in flight when the store and the pool shut down ends cleanly (checked by the sanitizers).
TEST_F(StoreKit2Test, ShutdownWithWorkInFlightIsClean) {
  auto driver = makeDriver(&delegate);
  VeskPlatform::StoreKit::StoreScripting(store()).scriptNextPurchase(
      scripted(PurchaseScript::Kind::deferred));
  // Nothing settles in this loop, so calls pile up at varying stages. Whether id 1 exists yet when
  // it is finished depends on timing, which is why no events are compared.
  for (int i = 0; i < 4; ++i) {
    driver->requestProduct("gem.6", kUpperToken);
    driver->queryProductCurrency("gem.30");
    driver->finishTransaction("1");
  }
  VeskPlatform::StoreKit::StoreScripting(store()).injectExternalTransaction("gem.30", false);
  VeskPlatform::StoreKit::StoreScripting(store()).setStorefront("USA");
  // The driver is released last, so it outlives the store and the pool it gave work to. TearDown
  // shuts both down once more, so a repeated shutdown has to be harmless.
  store().shutdown();
  VeskPlatform::TaskPool::shutdown();
  driver.reset();
  SUCCEED();
}

}  // namespace
}  // namespace VeskTesting
