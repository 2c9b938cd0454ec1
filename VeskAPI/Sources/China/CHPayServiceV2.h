#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "China/CHPayInfoV2.h"
#include "ThirdParty/Apple/IAP/IAPProtocol.h"
#include "ThirdParty/Apple/IAP/StoreDriverChoice.h"
#include "VeskAPI/APIResult.h"
#include "VeskAPI/CreateOrderRequest.h"
#include "VeskAPI/CreateOrderResponse.h"
#include "VeskAPI/Product.h"
#include "VeskAPI/VerifyOrderRequest.h"
#include "VeskAPI/VerifyOrderResponse.h"

namespace VeskAPI {

// The China purchase flow: one instance for the process, made on first use. The start-up prepares
// it once with initStoreKit; the pay operation hands it each purchase. A purchase asks the store
// for the product's currency, creates the order at the SDK server, buys through the store driver,
// has the server verify the transaction (re-verifying after failures), tells the game and, once
// the game's callback has returned, finishes the transaction.
//
// Threads: the service's state belongs to the main queue. The game's calls and the server replies
// arrive there; every store report is handed to the main queue before it is looked at (run at
// once when it arrives there), so the game's pay callbacks come on the main thread. Only
// shouldContinuePayment answers on the store's thread, from an atomic copy.
class CHPayServiceV2 : public StoreKitDelegate {
 public:
  static CHPayServiceV2& shared();

  // Keeps the retry count (the re-verification limit of this flow is fixed and does not read it)
  // and makes the store driver: the asynchronous interface when `storeKit2Enabled` and the system
  // is 15.4.1 or later, else the transaction observer; logs the choice. Main thread; a later call
  // replaces the driver.
  void initStoreKit(bool storeKit2Enabled, std::uint32_t verifyOrderRetryCount);
  // Starts a purchase of `product` unless one is under way (then nothing happens). Main thread;
  // the outcome reaches the game through the pay callbacks.
  void requestProduct(const std::shared_ptr<Product>& product);

  // What initStoreKit chose and kept (false and 0 before it).
  bool usesStoreKit2() const { return usesStoreKit2_; }
  std::uint32_t verifyOrderRetryCount() const { return verifyOrderRetryCount_; }
  // Main thread: whether a purchase is under way, and its order (the last one after it ended).
  bool isPurchasing() const { return isPurchasing_; }
  const CHPayInfoV2& payInfo() const { return payInfo_; }

  // StoreKitDelegate: any thread.
  void queryProductCurrencyResult(const std::string& currencyCode,
                                  const std::string& countryCode) override;
  void paySuccessResult(const std::string& transactionId, const std::string& countryCode,
                        const StoreReportContext& context) override;
  void payFailedStatus(IAPFailureStatus status, const std::optional<StoreError>& error,
                       const StoreReportContext& context) override;
  void didchangeRegion(const std::string& countryCode) override;
  bool shouldContinuePayment(const std::string& countryCode) override;

  // The order and product a result, a step or an event speaks of: the running purchase's, or a
  // store transaction's own when it belongs to no purchase.
  struct OrderView {
    std::string orderId;
    std::shared_ptr<Product> product;
  };
  // One transaction being verified, with what it is credited to. Its credit is told to the game
  // once, whatever runs meanwhile: the running purchase's with its order, another transaction's
  // with its own product and the server's order number.
  struct Verification {
    std::string transactionId;
    std::string countryCode;
    std::string productId;  // the store's product of the transaction
    bool forOrder = false;  // credited to the running purchase
  };

 private:
  enum class Phase { idle, queryingCurrency, creatingOrder, buying, verifying };

  CHPayServiceV2() = default;

  void handleCurrency(const std::string& currencyCode, const std::string& countryCode);
  void handlePaySuccess(const std::string& transactionId, const std::string& countryCode,
                        const StoreReportContext& context);
  void handlePayFailure(IAPFailureStatus status, const std::optional<StoreError>& error,
                        const StoreReportContext& context);
  void handleRegionChange(const std::string& countryCode);

  void createOrder();
  void createOrderSuccess(const CreateOrderResponse& response);
  // The order-creation request, or the reason it cannot be made.
  std::optional<CreateOrderRequest> makeCreateOrderRequest(std::string& whyNot) const;
  nlohmann::json orderExtInfo() const;
  VerifyOrderRequest makeVerifyOrderRequest(const Verification& verification) const;
  // Has the server verify the transaction: the request is made now (for the player and order of
  // now) and sent as soon as fewer than kVerificationsAtServer of the service's verifications wait
  // for the server's answer; until then it waits its turn (sendWaitingVerifications).
  void verifyOrder(const std::shared_ptr<const Verification>& verification, int retryCount);
  void sendWaitingVerifications();
  // After an answer: sends what waited for it, leaving the loading overlay as the answer left it
  // unless the running purchase's verification waits or runs (see there).
  void sendWaitingVerificationsAfterAnswer();
  void handleVerifyReply(const Result<VerifyOrderResponse>& result,
                         const std::shared_ptr<const Verification>& verification, int retryCount);
  void verifyOrderSuccess(const VerifyOrderResponse& response,
                          const std::shared_ptr<const Verification>& verification);
  void retry(const std::shared_ptr<const Verification>& verification, const std::string& code,
             const std::string& msg, int retryCount);
  void scheduleReverification(const std::shared_ptr<const Verification>& verification,
                              std::optional<std::int64_t> code, const std::string& msg,
                              int retryCount);
  void cancelPaymentForReginChange();
  // The storefront change stopped the running purchase (the store's question answered "no"):
  // its order is cancelled while nothing is charged.
  void cancelStoppedPurchase();

  // Whether a store report is the running purchase's: the purchase waits for the store, the
  // report is the outcome of its purchase call (never an update the store delivered on its own),
  // and it carries its account token (when the order has one) or else its product. A lookup
  // failure before the order exists is the purchase's own.
  bool belongsToRunningOrder(const StoreReportContext& context, bool purchased) const;
  // Whether a verification's failure is told to the game, decided as it would be told: always for
  // the running purchase's, for another transaction only while the game has no purchase running,
  // so that the game never takes another transaction's failure for its purchase's (whenever that
  // transaction's verification began).
  bool failureIsTold(const Verification& verification) const;
  OrderView currentView() const;
  static OrderView ownView(const std::string& orderId, const std::string& productId);

  std::string payResultJson(std::int64_t code, const std::optional<std::string>& msg,
                            std::optional<std::int64_t> channelCode,
                            const std::optional<std::string>& channelMsg,
                            const OrderView& view) const;
  void trackPayEvent(std::optional<std::int64_t> code, const std::optional<std::string>& msg,
                     std::int64_t eventId, const std::string& eventName,
                     const OrderView& view) const;
  void failPurchase(const std::string& message);  // ends the running purchase with 200050
  void endPurchase();

  CHPayInfoV2 payInfo_;
  // The account token the driver could attach to the running purchase ("" when none: its reports
  // are matched by product).
  std::string attachedToken_;
  bool isPurchasing_ = false;
  Phase phase_ = Phase::idle;
  std::shared_ptr<IAPProtocol> iap_;
  UnverifiedUpdates unverifiedUpdates_;

  // Verifications, first ones and re-verifications alike: at most kVerificationsAtServer wait for
  // the server's answer at a time; the others wait here in the order they came, the running
  // purchase's ahead of every other, so a long backlog never holds the game's own pay for longer
  // than one answer. Sent all at once, a backlog of thousands would open as many connections, and
  // verifications would time out at the server's door and fail valid purchases. Waiting here
  // uses none of a verification's re-verifications.
  struct WaitingVerification {
    std::shared_ptr<const Verification> verification;
    int retryCount = 0;
    VerifyOrderRequest request;
  };
  static constexpr std::size_t kVerificationsAtServer = 8;
  std::deque<WaitingVerification> purchaseVerifications_;  // the running purchase's
  std::deque<WaitingVerification> otherVerifications_;
  std::size_t verificationsAtServer_ = 0;          // sent and not answered yet
  std::size_t purchaseVerificationsAtServer_ = 0;  // of them, the running purchase's

  std::atomic<bool> disableNonChnRegionPayment_{true};  // copy read by shouldContinuePayment
  std::atomic<bool> usesStoreKit2_{false};
  std::atomic<std::uint32_t> verifyOrderRetryCount_{0};
};

}  // namespace VeskAPI
