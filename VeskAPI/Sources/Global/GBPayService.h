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
  // player or of the same one replaces the access token); transactions that wait for a login
  // (those that arrived while nobody was logged in, and those whose login ended on this device
  // before the server credited them) are checked now, for this player, in the order they arrived.
  // Their checks go out a slice per main-queue task, as the store hands over its backlog, and only
  // while few checks wait for the server's answer, so that a long backlog holds neither the main
  // thread nor the server for long.
  void accountDidLogIn();
  // The player's login ended without a new one (a logout or an account deletion the server
  // confirmed; main thread): the server refuses its access token from now on, so the checks that
  // have not been credited wait for the next login instead of being refused.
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
    // What it was made of, so that a check whose login ended can be made again for the next one:
    // the product, and for the game's own purchase the signed create-order parameters.
    std::string productId;
    std::optional<nlohmann::json> order;
  };

 private:
  GBPayService() = default;

  void createOrder(const nlohmann::json& para);
  void checkOrder(const std::shared_ptr<const Check>& check, int retryCount);
  void retry(int retryCount, const std::shared_ptr<const Check>& check, bool requestFailed,
             const nlohmann::json& serverDict);
  // The server refused the check with the access token of a login that ended on this device (or
  // of none): it waits for the next login. True when it did so.
  bool waitForNextLogin(const std::shared_ptr<const Check>& check, int retryCount,
                        const std::optional<std::pair<std::int64_t, std::string>>& refusal);
  void handlePaySuccess(const std::string& transactionId, const StoreReportContext& context);
  void handlePayFailure(IAPFailureStatus status, const std::optional<StoreError>& error,
                        const StoreReportContext& context);

  static PlayerIds currentPlayerIds();
  // The check parameters of the running order (from payInfo).
  nlohmann::json orderCheckParams(const std::string& transactionId) const;

  // Checks of transactions that are not the running purchase's and not at the server (first
  // attempts and re-checks alike), with what each was given.
  struct WaitingCheck {
    std::string transactionId;
    std::string productId;
    // The login it is made for; none while it waits for a login.
    std::shared_ptr<const PlayerIds> player;
    // Decided when it first went into the line; none for a transaction that arrived while
    // nobody was logged in (decided at the login).
    std::optional<bool> reportsToGame;
    int retryCount = 0;  // attempts made and failed
    // The signed create-order parameters of the game's purchase whose login ended before the
    // server credited it: its check is made of them, so that its result carries its own order.
    std::optional<nlohmann::json> order;
  };
  // The running purchase's check (or re-check) that waits for a place at the server.
  struct OwnCheck {
    std::shared_ptr<const Check> check;
    int retryCount = 0;
  };
  // The check parameters of a check from the line, for `player`: of the transaction's product,
  // or of the order of the game's purchase whose login ended, with that player's identifiers.
  static nlohmann::json waitedCheckParams(const WaitingCheck& waiting, const PlayerIds& player);
  // Sends the running purchase's check when fewer than kChecksAtServer checks are at the server.
  void sendOwnCheck();
  // Sends the next slice of the line (a main-queue task of its own).
  void sendWaitingChecks();
  void postWaitingChecks();
  // A check had the server's answer (or its request failed): its place goes to the running
  // purchase's check first, then to the line.
  void checkAnswered();
  // Puts a check back ahead of the line of the login of now, or of those waiting for a login when
  // nobody is logged in.
  void requeue(WaitingCheck check);
  // The login of now ended on this device: the line waits for the next one.
  void loginEnded();
  // Whether a check carries the access token of the login of now.
  bool ofLoginOfNow(const Check& check) const;
  // Whether a store report is the running purchase's: the order is at the store, the report is the
  // outcome of its purchase call (never an update the store delivered on its own) and of its
  // product.
  bool belongsToRunningOrder(const StoreReportContext& context) const;

  // Checks waiting for a login: transactions that arrived while nobody was logged in, and those
  // whose login ended on this device before the server credited them. The server checks a
  // transaction with the player's access token, so they wait for the next login instead of being
  // refused and left for the next start of the app.
  std::deque<WaitingCheck> waitingForLogin_;
  // The player of the login of now, as the pay service heard of it (none before the first login
  // and after a logout or an account deletion).
  std::shared_ptr<const PlayerIds> loginPlayer_;
  // The checks of the login of now that are not the running purchase's, in the order they came,
  // re-checks ahead. At most kChecksAtServer checks are at the server at a time, re-checks and
  // the running purchase's included; the running purchase's goes ahead of this line.
  std::deque<WaitingCheck> waitingChecks_;
  std::optional<OwnCheck> ownCheck_;
  std::size_t checksAtServer_ = 0;    // sent and not answered yet
  bool waitingChecksPosted_ = false;  // a task sending the next slice is queued
  std::optional<nlohmann::json> payInfo_;
  bool isPurchasing_ = false;
  bool buying_ = false;  // the running order was handed to the store and no transaction credited
  std::shared_ptr<IAPProtocol> iap_;
  UnverifiedUpdates unverifiedUpdates_;

  std::atomic<bool> storeKit2Enabled_{false};
  std::atomic<int> verifyOrderRetryCount_{0};
};

}  // namespace VeskAPI
