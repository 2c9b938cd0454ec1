/*
 * Forwards the module's calls to the process-wide OSDK kit and logs what its data link reports
 * back. Setup installs the shared instance as delegate, so it belongs before the start. The
 * forwarding calls add no checks, conversions or state of their own, and their results are the
 * kit's.
 */
#include "DouyinOSDKWrapper.h"

#include "platform/foundation/NeverDestroyed.h"
#include "platform/logging/OSLog.h"

namespace VeskDouyinOSDK {

using VeskPlatform::OSDKKit;

// Returns a new reference to the same object; the static keeps one for the whole process, so the
// delegate stays alive whatever kind of reference the kit holds.
std::shared_ptr<DouyinOSDKWrapper> DouyinOSDKWrapper::getInstance() {
  // Never destroyed: the kit's callbacks may come while the process exits.
  static const VeskPlatform::NeverDestroyed<const std::shared_ptr<DouyinOSDKWrapper>> instance(
      std::make_shared<DouyinOSDKWrapper>());
  return *instance;
}

void DouyinOSDKWrapper::setupWithConfigFilePath(const std::string& path) {
  OSDKKit::shared().setupWithConfigFilePath(path);
  OSDKKit::shared().setDelegate(getInstance());
}

// The completion is moved on to the kit, which decides when it runs and with what error.
void DouyinOSDKWrapper::startOSDKWithCompletion(StartCompletion completion) {
  OSDKKit::shared().startOSDK(std::move(completion));
}

// Same start, with `extra` handed to the kit as well.
void DouyinOSDKWrapper::startOSDKWithConfig(const nlohmann::json& extra,
                                            StartCompletion completion) {
  OSDKKit::shared().startOSDK(extra, std::move(completion));
}

bool DouyinOSDKWrapper::isStarted() { return OSDKKit::shared().isStarted(); }

bool DouyinOSDKWrapper::onGameActive() { return OSDKKit::shared().onGameActive(); }

bool DouyinOSDKWrapper::onAccountRegister(const std::string& accountId) {
  return OSDKKit::shared().onAccountRegister(accountId);
}

bool DouyinOSDKWrapper::onAccountLogin(const std::string& accountId, std::int64_t lastLoginTime) {
  return OSDKKit::shared().onAccountLogin(accountId, lastLoginTime);
}

bool DouyinOSDKWrapper::onRoleLogin(const std::string& accountId, const std::string& gameRoleID,
                                    std::int64_t lastRoleLoginTime) {
  return OSDKKit::shared().onRoleLogin(accountId, gameRoleID, lastRoleLoginTime);
}

// `totalAmount` is passed through as it is: DouyinOSDKManager has already turned it into
// hundredths, so 6.99 arrives here as 699.
bool DouyinOSDKWrapper::onPay(const std::string& accountId, const std::string& gameRoleID,
                              const std::string& gameOrderID, std::int64_t totalAmount,
                              const std::string& productID, const std::string& productName,
                              const std::string& productDesc) {
  return OSDKKit::shared().onPay(accountId, gameRoleID, gameOrderID, totalAmount, productID,
                                 productName, productDesc);
}

// Uses only its arguments and a local log object, so it needs no lock on the data link's thread.
// Successes and failures are written alike, and nothing is sent again.
void DouyinOSDKWrapper::onDataLinkReportEvent(const std::string& eventName, std::int64_t code,
                                              const std::string& message) {
  VeskPlatform::OSLog("VeskDouyinOSDK", "DataLink")
      .write(VeskPlatform::OSLogType::defaultType,
             "DouyinOSDK onDataLinkReportEvent, eventName: " + eventName +
                 " code: " + std::to_string(code) + " message: " + message);
}

}  // namespace VeskDouyinOSDK
