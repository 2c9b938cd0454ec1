/*
 * Keeps the union platform's configuration, current user and unanswered starts behind one mutex,
 * and logs the calls a game makes. The setters fill the configuration that startConfig() copies
 * into its log entry, so values set after a start do not appear in that entry. The start's
 * completion then waits for completeStart(). The tracking calls only log their arguments, and the
 * attribution status goes straight to the notification centre without touching the kit's state.
 */
#include "platform/kits/UnionPlatformKit.h"

#include <utility>

#include "platform/foundation/NotificationCenter.h"
#include "platform/kits/KitCallLog.h"

namespace VeskPlatform {

UnionPlatformKit& UnionPlatformKit::shared() {
  // Never deleted, so late calls during process exit still find a valid object and mutex.
  static auto* const kit = new UnionPlatformKit();  // lives for the process
  return *kit;
}

void UnionPlatformKit::setAppId(const std::string& appId) {
  {
    // The setters here share this pattern: change the field under the lock, release it, then log,
    // so that logging never holds up another thread waiting for the kit.
    std::lock_guard<std::mutex> lock(mutex_);
    configuration_.appId = appId;
  }
  KitCallLog::record(kKitName, "setAppId", {{"appId", appId}});
}

void UnionPlatformKit::setAppName(const std::string& appName) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    configuration_.appName = appName;
  }
  KitCallLog::record(kKitName, "setAppName", {{"appName", appName}});
}

void UnionPlatformKit::setUnionMode(std::int64_t mode) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    configuration_.unionMode = mode;
  }
  KitCallLog::record(kKitName, "setUnionMode", {{"unionMode", mode}});
}

void UnionPlatformKit::setChannel(const std::string& channel) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    configuration_.channel = channel;
  }
  KitCallLog::record(kKitName, "setChannel", {{"channel", channel}});
}

void UnionPlatformKit::setDebug(bool debug) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    configuration_.debug = debug;
  }
  KitCallLog::record(kKitName, "setDebug", {{"debug", debug}});
}

UnionPlatformKit::Configuration UnionPlatformKit::configuration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return configuration_;
}

void UnionPlatformKit::startConfig(const nlohmann::json& launchOptions, StartCompletion complete) {
  // One copy taken under the lock gives the log entry a consistent set of values even if a setter
  // runs meanwhile. It must come before the lock below: configuration() takes the same mutex,
  // which is not recursive, so calling it while holding the lock would deadlock.
  const Configuration config = configuration();
  // The launch options pass through maskedUrls() before they reach the log and are not kept
  // anywhere else in the kit.
  KitCallLog::record(kKitName, "startConfig",
                     {{"appId", config.appId},
                      {"appName", config.appName},
                      {"unionMode", config.unionMode},
                      {"channel", config.channel},
                      {"debug", config.debug},
                      {"launchOptions", KitCallLog::maskedUrls(launchOptions)}});
  std::lock_guard<std::mutex> lock(mutex_);
  // A start without a completion is logged but leaves nothing to answer, so pendingStarts() does
  // not count it.
  if (complete) pending_.push_back(std::move(complete));
}

void UnionPlatformKit::logoutUser() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Does nothing to the state when no user is set, but the call is logged either way.
    currentUser_.reset();
  }
  KitCallLog::record(kKitName, "logoutUser");
}

void UnionPlatformKit::setCurrentUser(const std::string& userID) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty id still counts as a user: currentUserID() then returns an empty string, not an
    // absent value. Only logoutUser() and reset() bring back the absent state.
    currentUser_ = userID;
  }
  KitCallLog::record(kKitName, "setCurrentUser", {{"userID", userID}});
}

std::optional<std::string> UnionPlatformKit::currentUserID() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentUser_;
}

void UnionPlatformKit::trackLoginRequest(std::int64_t accountType, const std::string& method) {
  KitCallLog::record(kKitName, "trackLoginRequest",
                     {{"accountType", accountType}, {"method", method}});
}

// The user id is recorded as passed. Even a successful result leaves the current user unchanged,
// so the caller must also call setCurrentUser().
void UnionPlatformKit::trackLoginResult(std::int64_t accountType, const std::string& method,
                                        const std::string& userID, bool isSuccess) {
  KitCallLog::record(kKitName, "trackLoginResult",
                     {{"accountType", accountType},
                      {"method", method},
                      {"userID", userID},
                      {"isSuccess", isSuccess}});
}

void UnionPlatformKit::trackRegister(std::int64_t accountType, const std::string& method,
                                     const std::string& userID, bool isSuccess) {
  KitCallLog::record(kKitName, "trackRegister",
                     {{"accountType", accountType},
                      {"method", method},
                      {"userID", userID},
                      {"isSuccess", isSuccess}});
}

// The count and the total are unsigned, so a negative number from a caller would wrap to a very
// large one before it is logged.
void UnionPlatformKit::trackPayRequest(std::int64_t accountType, const std::string& userID,
                                       const std::string& contentType, const std::string& productID,
                                       const std::string& productName, std::uint64_t contentNumber,
                                       const std::string& currency, std::uint64_t totalAmount) {
  KitCallLog::record(kKitName, "trackPayRequest",
                     {{"accountType", accountType},
                      {"userID", userID},
                      {"contentType", contentType},
                      {"productID", productID},
                      {"productName", productName},
                      {"contentNumber", contentNumber},
                      {"currency", currency},
                      {"totalAmount", totalAmount}});
}

void UnionPlatformKit::trackPayResult(std::int64_t accountType, const std::string& userID,
                                      const std::string& orderID, const std::string& payChannel,
                                      const std::string& merchantID, const std::string& contentType,
                                      const std::string& productID, const std::string& productName,
                                      std::uint64_t contentNumber, const std::string& currency,
                                      std::uint64_t totalAmount, std::int64_t acturallyAmount,
                                      bool isSuccess) {
  // The keys repeat the parameter names, acturallyAmount included, so whoever reads the log must
  // use that spelling. That amount is signed while totalAmount is not, so only it can appear as
  // negative.
  KitCallLog::record(kKitName, "trackPayResult",
                     {{"accountType", accountType},
                      {"userID", userID},
                      {"orderID", orderID},
                      {"payChannel", payChannel},
                      {"merchantID", merchantID},
                      {"contentType", contentType},
                      {"productID", productID},
                      {"productName", productName},
                      {"contentNumber", contentNumber},
                      {"currency", currency},
                      {"totalAmount", totalAmount},
                      {"acturallyAmount", acturallyAmount},
                      {"isSuccess", isSuccess}});
}

int UnionPlatformKit::completeStart(const std::optional<KitError>& error) {
  std::vector<StartCompletion> waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes all waiting starts at once, so each is answered by a single call even when two threads
    // answer together. A start made from a completion joins the emptied queue and waits for the
    // next call. The outcome is not stored: the kit keeps no started flag, and the completions are
    // the only ones told of an error.
    waiting.swap(pending_);
  }
  // Outside the lock: a completion may call the kit again.
  for (auto& complete : waiting) complete(error);
  return static_cast<int>(waiting.size());
}

int UnionPlatformKit::pendingStarts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(pending_.size());
}

void UnionPlatformKit::postUserAggregationStatus(std::optional<std::int64_t> status) {
  // Created as an object so that an absent status posts {} and not null.
  nlohmann::json userInfo = nlohmann::json::object();
  // Tests presence, not value: a status of 0 is posted as an entry holding 0, which observers can
  // tell from a missing one.
  if (status) userInfo[kOSDKUserAggregationStatusKey] = *status;
  // The kit's mutex is not held here, so an observer may call the kit.
  NotificationCenter::defaultCenter().post(kOSDKUserAggregationStatusChageNotificationKey, nullptr,
                                           std::move(userInfo));
}

void UnionPlatformKit::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Back to the defaults: empty strings, mode 0 and debug off. Starts still waiting are dropped
  // without their completions being called, and the reset itself is not logged.
  configuration_ = Configuration{};
  pending_.clear();
  currentUser_.reset();
}

}  // namespace VeskPlatform
