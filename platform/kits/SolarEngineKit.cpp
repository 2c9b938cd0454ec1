/*
 * Logs the attribution calls and keeps three pieces of state under one mutex: the merged super
 * properties, the start callback and the distinct id. Starting creates the id but does not run the
 * callback; that waits until a host or test calls fireInitCompleted(). Login, registration and
 * purchase calls touch none of this state and only write their log entry.
 */
#include "platform/kits/SolarEngineKit.h"

#include <utility>

#include "platform/kits/KitCallLog.h"
#include "platform/kits/KitIdentifiers.h"

namespace VeskPlatform {

namespace {

constexpr const char* kKit = "SolarEngine";

nlohmann::json keyArgument(const std::string& appKey) { return appKey.empty() ? "" : "<set>"; }

// Leaves the key out when the value is absent, so a reader of the entry must check that the key
// exists rather than look for null.
template <class T>
void put(nlohmann::json& args, const char* key, const std::optional<T>& value) {
  if (value) args[key] = *value;
}

}  // namespace

SolarEngineKit& SolarEngineKit::sharedInstance() {
  static SolarEngineKit* kit = new SolarEngineKit();  // used until the process ends
  return *kit;
}

void SolarEngineKit::setSuperProperties(const nlohmann::json& properties) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (properties.is_object()) {
      // Merges key by key at the top level: {"a":1,"b":2} followed by {"b":3} gives {"a":1,"b":3}.
      // A nested object is replaced whole, and a null value is stored rather than removing its
      // key. Input that is not an object changes nothing but is still logged.
      for (const auto& [key, value] : properties.items()) superProperties_[key] = value;
    }
  }
  KitCallLog::record(kKit, "setSuperProperties", {{"properties", properties}});
}

void SolarEngineKit::preInitWithAppKey(const std::string& appKey) {
  KitCallLog::record(kKit, "preInitWithAppKey", {{"appKey", keyArgument(appKey)}});
}

void SolarEngineKit::startWithAppKey(const std::string& appKey, const Config& config) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Made only while empty, so repeated starts keep the same id. Before the first start
    // getDistinctId() returns an empty string, and after reset() the next start makes a new id.
    if (distinctId_.empty()) distinctId_ = KitIdentifiers::randomUUID();
  }
  KitCallLog::record(
      kKit, "startWithAppKey",
      {{"appKey", keyArgument(appKey)}, {"config", {{"logEnabled", config.logEnabled}}}});
}

void SolarEngineKit::setInitCompletedCallback(InitCompletedCallback callback) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces any earlier callback; setting an empty one turns the answer off.
    initCompleted_ = std::move(callback);
  }
  KitCallLog::record(kKit, "setInitCompletedCallback");
}

std::string SolarEngineKit::getDistinctId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return distinctId_;
}

void SolarEngineKit::loginWithAccountID(const std::string& accountId) {
  KitCallLog::record(kKit, "loginWithAccountID", {{"accountId", accountId}});
}

void SolarEngineKit::trackRegister(const RegisterAttribute& attribute) {
  KitCallLog::record(kKit, "trackRegister", {{"registerType", attribute.registerType}});
}

void SolarEngineKit::trackLogin(const LoginAttribute& attribute) {
  KitCallLog::record(kKit, "trackLogin", {{"loginType", attribute.loginType}});
}

void SolarEngineKit::trackIAP(const IAPAttribute& attribute) {
  // Starts as an object so that a purchase with no fields set is logged as {} and not as null.
  nlohmann::json args = nlohmann::json::object();
  put(args, "payStatus", attribute.payStatus);
  put(args, "productId", attribute.productId);
  put(args, "productName", attribute.productName);
  put(args, "productCount", attribute.productCount);
  put(args, "orderId", attribute.orderId);
  put(args, "payAmount", attribute.payAmount);
  put(args, "currencyType", attribute.currencyType);
  put(args, "payType", attribute.payType);
  KitCallLog::record(kKit, "trackIAP", std::move(args));
}

void SolarEngineKit::fireInitCompleted(std::int32_t code) {
  InitCompletedCallback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied, not moved, so the callback stays set and can be fired again. Calling the copy after
    // the lock is released lets it call back into the kit.
    callback = initCompleted_;
  }
  if (callback) callback(code);
}

nlohmann::json SolarEngineKit::superProperties() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return superProperties_;
}

void SolarEngineKit::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  superProperties_ = nlohmann::json::object();
  initCompleted_ = nullptr;
  distinctId_.clear();
}

}  // namespace VeskPlatform
