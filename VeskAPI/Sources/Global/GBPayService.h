#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ThirdParty/Apple/IAP/IAPProtocol.h"
#include "ThirdParty/Apple/IAP/StoreDriverChoice.h"
#include "VeskAPI/NetworkError.h"

namespace VeskAPI {

// The Global purchase flow: one instance for the process. The Global start-up calls initStoreKit
// once; the pay operation hands it the game's order object. A purchase signs the order with the
// player's and the app's identifiers, creates the order at the SDK server, buys through the store
// driver, has the server check the transaction (sent again every 3 s after a failure, up to the
// retry count), finishes the transaction and tells the game.
//
// Threads: the service's state belongs to the main queue. Every store report is handed to the
// main queue first (run at once when it arrives there), so the game's pay callbacks come on the
// main thread.
class GBPayService : public StoreKitDelegate {
 public:
  static GBPayService& shared();

  // Keeps the retry count of the order check and makes the store driver: the asynchronous
  // interface when `storeKit2Enabled` and the system is 15.4.1 or later, else the transaction
  // observer. Main thread.
  void initStoreKit(bool storeKit2Enabled, int verifyOrderRetryCount);
  // Starts a purchase of the game's order unless one is under way (then nothing happens). Main
  // thread.
  void startBuy(const nlohmann::json& dict);

  bool storeKit2Enabled() const { return storeKit2Enabled_; }
  int verifyOrderRetryCount() const { return verifyOrderRetryCount_; }
  // Main thread: whether a purchase is under way; the signed parameters of the latest order.
  bool isPurchasing() const { return isPurchasing_; }
  const std::optional<nlohmann::json>& payInfo() const { return payInfo_; }

  // A player logged in (main thread): the login before it, if any, ended (a login of another
  // player or of the same one replaces the access token); transactions of no order that wait for a
  // login (those that arrived while nobody was logged in, and those whose login ended before the
  // server credited them) are checked now, for this player, in the order they arrived. Their
  // checks go out a slice per main-queue task, as the store hands over its backlog, and only while
  // few of them wait for the server's answer, so that a long backlog holds neither the main thread
  // nor the server for long.
  void accountDidLogIn();
  // The player's login ended without a new one (a logout or an account deletion the server
  // confirmed; main thread): the server refuses its access token from now on, so the checks of no
  // order that have not been credited wait for the next login instead of being refused.
  void accountDidLogOut();

  // StoreKitDelegate: any thread.
  void queryProductCurrencyResult(const std::string& currencyCode,
                                  const std::string& countryCode) override;
  void paySuccessResult(const std::string& transactionId, const std::string& countryCode,
                        const StoreReportContext& context) override;
  void payFailedStatus(IAPFailureStatus status, const std::optional<StoreError>& error,
                       const StoreReportContext& context) override;
  void didchangeRegion(const std::string& countryCode) override;
  bool shouldContinuePayment(const std::string& countryCode) override;

  // The identifiers of the player that every order parameter set carries.
  struct PlayerIds {
    std::string token;
    std::int64_t userID = 0;
    std::int64_t cpUid = 0;
    std::string planId;  // the configuration's plan, sent as the release version
  };

  // One attempt of a transaction's check.
  struct Check {
    nlohmann::json para;  // the signed check parameters
    std::string transactionId;
    bool forOrder = false;  // credited to the running purchase
    // Whether a failure is told to the game, decided when the check starts: always for the
    // running purchase's, for another transaction only when no purchase ran then. A credit is
    // always told.
    bool reportsToGame = false;
    // One of the checks of no order, sent in their turn: with what it was made of, so that a
    // check whose login ended can be made again for the next one.
    bool waited = false;
    std::string productId;
    std::shared_ptr<const PlayerIds> player;  // the login whose access token it carries
  };

 private:
  GBPayService() = default;

  void createOrder(const nlohmann::json& para);
  void checkOrder(const std::shared_ptr<const Check>& check, int retryCount);
  void retry(int retryCount, const std::shared_ptr<const Check>& check, bool requestFailed,
             const nlohmann::json& serverDict);
  void handlePaySuccess(const std::string& transactionId, const StoreReportContext& context);
  void handlePayFailure(IAPFailureStatus status, const std::optional<StoreError>& error,
                        const StoreReportContext& context);

  static PlayerIds currentPlayerIds();
  // The check parameters of the running order (from payInfo), or of a transaction of no order
  // (from the player's ids and the transaction's product).
  nlohmann::json orderCheckParams(const std::string& transactionId) const;
  static nlohmann::json ownCheckParams(const std::string& transactionId,
                                       const std::string& productId, const PlayerIds& player);

  // Checks of transactions of no order that are not at the server (first attempts and re-checks
  // alike), with what each was given.
  struct WaitingCheck {
    std::string transactionId;
    std::string productId;
    // The login it is made for; none while it waits for a login.
    std::shared_ptr<const PlayerIds> player;
    // Decided when it first went into the line; none for a transaction that arrived while
    // nobody was logged in (decided at the login).
    std::optional<bool> reportsToGame;
    int retryCount = 0;  // attempts made and failed
  };
  // Sends the next slice of the line (a main-queue task of its own).
  void sendWaitingChecks();
  void postWaitingChecks();
  // One of them had the server's answer (or its request failed).
  void waitingCheckAnswered();
  // Puts a check of no order back ahead of the line of the login of now, or of those waiting for
  // a login when nobody is logged in.
  void requeue(WaitingCheck check);
  // The login of now ended: the line waits for the next one.
  void loginEnded();
  // Whether a store report is the running purchase's: the order is at the store, the report is the
  // outcome of its purchase call (never an update the store delivered on its own) and of its
  // product.
  bool belongsToRunningOrder(const StoreReportContext& context) const;

  // Checks of no order waiting for a login: transactions that arrived while nobody was logged
  // in, and those whose login ended before the server credited them. The server checks a
  // transaction with the player's access token, so they wait for the next login instead of being
  // refused and left for the next start of the app.
  std::deque<WaitingCheck> waitingForLogin_;
  // The player of the login of now, as the pay service heard of it (none before the first login
  // and after a logout, an account deletion, or a refusal of its token).
  std::shared_ptr<const PlayerIds> loginPlayer_;
  // The checks of no order of the login of now, in the order they came, re-checks ahead. At most
  // kChecksAtServer of them are at the server at a time, re-checks included.
  std::deque<WaitingCheck> waitingChecks_;
  std::size_t waitingChecksAtServer_ = 0;  // sent and not answered yet
  bool waitingChecksPosted_ = false;       // a task sending the next slice is queued
  std::optional<nlohmann::json> payInfo_;
  bool isPurchasing_ = false;
  bool buying_ = false;  // the running order was handed to the store and no transaction credited
  std::shared_ptr<IAPProtocol> iap_;
  UnverifiedUpdates unverifiedUpdates_;

  std::atomic<bool> storeKit2Enabled_{false};
  std::atomic<int> verifyOrderRetryCount_{0};
};

}  // namespace VeskAPI
