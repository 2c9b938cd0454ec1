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
// retry count), tells the game and then finishes the transaction: a process that ends between the
// two finds the transaction again at its next start, and the game hears of it again.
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
  // player or of the same one replaces the access token). The checks that wait for a login go out
  // now, in the order they arrived: those of transactions of no order (they arrived while nobody
  // was logged in, or their login ended on this device before the server credited them) for this
  // player, and those of the game's purchases only when this is the player who bought them. They
  // go out a slice per main-queue task, as the store hands over its backlog, and only while few
  // checks wait for the server's answer, so that a long backlog holds neither the main thread nor
  // the server for long.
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

  // A transaction's check, from its first attempt to its end, wherever it is: in the line of
  // checks, at the server, or waiting for its retry.
  struct Check {
    std::string transactionId;
    std::string productId;
    // The game's own purchase: its signed create-order parameters, which the check is made of, so
    // that the credit goes to its order and the result carries it. None for a transaction of no
    // order.
    std::optional<nlohmann::json> order;
    // The game's own purchase: the player who bought it. Its check goes out only while that player
    // is logged in, so that it is never credited to another one. None for a transaction of no
    // order, which goes out for the player of the login of now.
    std::shared_ptr<const PlayerIds> player;
    // The check of the purchase under way: it ends the purchase when it is credited or given up.
    // False once the purchase ended without a result because its player's login ended before the
    // server credited it (the game may buy again; the check waits for that player).
    bool running = false;
    int retryCount = 0;  // attempts made and failed
  };

 private:
  GBPayService() = default;

  void createOrder(const nlohmann::json& para);
  // Sends `check` with the check parameters `para` (made for the login of now).
  void checkOrder(const std::shared_ptr<const Check>& check, const nlohmann::json& para);
  void checked(const std::shared_ptr<const Check>& check, const nlohmann::json& para);
  void retry(const std::shared_ptr<const Check>& check, const nlohmann::json& para,
             bool requestFailed, const nlohmann::json& serverDict);
  // The server refused the check with the access token of a login that ended on this device (or
  // of none): it waits in the line for the next login (of its player, for the game's purchase).
  // True when it did so.
  bool waitForNextLogin(const std::shared_ptr<const Check>& check, const nlohmann::json& para,
                        const std::optional<std::pair<std::int64_t, std::string>>& refusal);
  void handlePaySuccess(const std::string& transactionId, const StoreReportContext& context);
  void handlePayFailure(IAPFailureStatus status, const std::optional<StoreError>& error,
                        const StoreReportContext& context);

  static PlayerIds currentPlayerIds();
  // Whether `check` may go out now: somebody is logged in, and for the game's purchase it is the
  // player who bought it.
  bool sendable(const Check& check) const;
  // The check parameters of `check` for the login of now (which sendable allowed): the order of
  // the game's purchase (as it was created when its login still runs, else with the identifiers
  // of the login of now), or the transaction's product.
  nlohmann::json checkParams(const Check& check) const;
  // Whether a failure that is given up now reaches the game: the running purchase's always; any
  // other transaction's (an earlier purchase of the game's whose login ended among them) only
  // while no purchase of the game runs (the game would take it for the running purchase's).
  bool failureIsTold(const Check& check) const;
  // The running purchase's check at the front of the line goes out when fewer than
  // kChecksAtServer checks are at the server; when its player is not logged in, the purchase ends
  // without a result and the check waits for that player.
  void sendRunningCheck();
  // Sends the next slice of the line (a main-queue task of its own).
  void sendWaitingChecks();
  void postWaitingChecks();
  // A check had the server's answer (or its request failed): its place goes to the running
  // purchase's check first, then to the line.
  void checkAnswered();
  // Puts a check back into the line, behind the running purchase's check and ahead of the rest.
  void requeue(Check check);
  bool runningCheckWaits() const { return !line_.empty() && line_.front().running; }
  // Whether a check carries the access token of the login of now.
  bool ofLoginOfNow(const nlohmann::json& para) const;
  // Whether a store report is the running purchase's: the order is at the store, the report is the
  // outcome of its purchase call (never an update the store delivered on its own) and of its
  // product.
  bool belongsToRunningOrder(const StoreReportContext& context) const;

  // The player of the login of now, as the pay service heard of it (none before the first login
  // and after a logout or an account deletion).
  std::shared_ptr<const PlayerIds> loginPlayer_;
  // The player who bought the running order (the identifiers its order was signed with).
  std::shared_ptr<const PlayerIds> buyer_;
  // The one line of checks that are not at the server nor waiting for their retry's time, in the
  // order they came, re-checks ahead: the running purchase's (at the front, when it waits for a
  // place), those that wait for a login or a place, and the game's purchases that wait for their
  // player's login. The server checks a transaction with the player's access token, so a check
  // waits for a login instead of being refused and left for the next start of the app. At most
  // kChecksAtServer checks are at the server at a time, re-checks and the running purchase's
  // included.
  std::deque<Check> line_;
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
