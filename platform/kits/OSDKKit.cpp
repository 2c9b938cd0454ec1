/*
 * Records the game's OSDK calls in the call log and keeps the state with which a host or test
 * answers them. A start parks its completion in pending_ until completeStart() takes the whole
 * queue and runs it; the data-link reports all pass through report(), which logs them and returns
 * the preset result. Making a report does not notify the delegate: that happens only through
 * fireDataLinkReportEvent(). One mutex guards the members, and completions and delegate calls run
 * after it is released.
 */
#include "platform/kits/OSDKKit.h"

#include <utility>

#include "platform/kits/KitCallLog.h"

namespace VeskPlatform {

OSDKKit& OSDKKit::shared() {
  // Never deleted, so a call made during static destruction still finds a live mutex; C++ makes
  // the first initialisation thread-safe.
  static auto* const kit = new OSDKKit();  // lives for the process
  return *kit;
}

void OSDKKit::setupWithConfigFilePath(const std::string& path) {
  {
    // The inner scope frees the mutex before the call is logged, so the log never runs under the
    // kit's lock.
    std::lock_guard<std::mutex> lock(mutex_);
    configFilePath_ = path;
  }
  KitCallLog::record(kKitName, "setupWithConfigFilePath", {{"path", path}});
}

void OSDKKit::startOSDK(StartCompletion completion) {
  KitCallLog::record(kKitName, "startOSDK");
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty completion is logged but not queued, because calling an empty std::function throws.
  // Such a start does not count in pendingStarts().
  if (completion) pending_.push_back(std::move(completion));
}

void OSDKKit::startOSDK(const nlohmann::json& extra, StartCompletion completion) {
  // The extra values go to the log only; the start then waits exactly like one made without them.
  KitCallLog::record(kKitName, "startOSDKWithConfig", {{"extra", extra}});
  std::lock_guard<std::mutex> lock(mutex_);
  if (completion) pending_.push_back(std::move(completion));
}

bool OSDKKit::isStarted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

void OSDKKit::setDelegate(const std::shared_ptr<DataLinkDelegate>& delegate) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    delegate_ = delegate;
  }
  KitCallLog::record(kKitName, "setDelegate", {{"set", delegate != nullptr}});
}

bool OSDKKit::report(const std::string& call, nlohmann::json args) {
  KitCallLog::record(kKitName, call, std::move(args));
  std::lock_guard<std::mutex> lock(mutex_);
  // The preset result does not affect logging: a report that returns false has still been
  // recorded.
  return reportResult_;
}

bool OSDKKit::onGameActive() { return report("onGameActive", nlohmann::json::object()); }

bool OSDKKit::onAccountRegister(const std::string& accountID) {
  return report("onAccountRegister", {{"accountID", accountID}});
}

bool OSDKKit::onAccountLogin(const std::string& accountID, std::int64_t lastLoginTime) {
  return report("onAccountLogin", {{"accountID", accountID}, {"lastLoginTime", lastLoginTime}});
}

bool OSDKKit::onRoleLogin(const std::string& accountID, const std::string& gameRoleID,
                          std::int64_t lastRoleLoginTime) {
  return report("onRoleLogin", {{"accountID", accountID},
                                {"gameRoleID", gameRoleID},
                                {"lastRoleLoginTime", lastRoleLoginTime}});
}

bool OSDKKit::onPay(const std::string& accountID, const std::string& gameRoleID,
                    const std::string& gameOrderID, std::int64_t totalAmount,
                    const std::string& productID, const std::string& productName,
                    const std::string& productDesc) {
  return report("onPay", {{"accountID", accountID},
                          {"gameRoleID", gameRoleID},
                          {"gameOrderID", gameOrderID},
                          {"totalAmount", totalAmount},
                          {"productID", productID},
                          {"productName", productName},
                          {"productDesc", productDesc}});
}

int OSDKKit::completeStart(const std::optional<KitError>& error) {
  std::vector<StartCompletion> waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping empties the queue in one step, so two answering threads cannot run the same
    // completion twice. A start made from inside a completion lands in the fresh queue and waits
    // for the next answer.
    waiting.swap(pending_);
    // Set before the completions run, so they already see isStarted() as true. With nobody waiting
    // the flag stays as it was, and an error never clears an earlier success.
    if (!error && !waiting.empty()) started_ = true;
  }
  // Outside the lock: a completion may call the kit again.
  for (auto& completion : waiting) completion(error);
  return static_cast<int>(waiting.size());
}

int OSDKKit::pendingStarts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(pending_.size());
}

std::optional<std::string> OSDKKit::configFilePath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return configFilePath_;
}

void OSDKKit::setReportResult(bool result) {
  std::lock_guard<std::mutex> lock(mutex_);
  reportResult_ = result;
}

bool OSDKKit::fireDataLinkReportEvent(const std::string& eventName, std::int64_t code,
                                      const std::string& message) {
  std::shared_ptr<DataLinkDelegate> delegate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The shared pointer taken here keeps the delegate alive through the call below; it is null if
    // none was set or the delegate is already gone.
    delegate = delegate_.lock();
  }
  if (!delegate) return false;
  delegate->onDataLinkReportEvent(eventName, code, message);
  return true;
}

void OSDKKit::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  configFilePath_.reset();
  // Waiting completions are dropped without being called.
  pending_.clear();
  started_ = false;
  reportResult_ = true;
  delegate_.reset();
}

}  // namespace VeskPlatform
