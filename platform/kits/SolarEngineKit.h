#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/kits/VeskKitsExport.h"

namespace VeskPlatform {

// The SolarEngine attribution kit, headless: every call is written to the kit call log under
// "SolarEngine" and nothing is sent anywhere. One shared instance, safe from any thread. The app
// key is recorded as "<set>" (or "" when empty), never in the clear.
class VESKKITS_EXPORT SolarEngineKit {
 public:
  // The configuration the kit starts with.
  struct Config {
    bool logEnabled = false;
  };
  // A registration event.
  struct RegisterAttribute {
    std::string registerType;
  };
  // A login event.
  struct LoginAttribute {
    std::string loginType;
  };
  // An in-app purchase event; fields never set stay out of the report.
  struct IAPAttribute {
    std::optional<int> payStatus;
    std::optional<std::string> productId;
    std::optional<std::string> productName;
    std::optional<std::int64_t> productCount;
    std::optional<std::string> orderId;
    std::optional<double> payAmount;
    std::optional<std::string> currencyType;
    std::optional<std::string> payType;
  };
  // The kit's answer to its start: 0 is success.
  using InitCompletedCallback = std::function<void(std::int32_t code)>;

  static SolarEngineKit& sharedInstance();

  // Properties added to every later event (merged over the earlier ones).
  void setSuperProperties(const nlohmann::json& properties);
  void preInitWithAppKey(const std::string& appKey);
  void startWithAppKey(const std::string& appKey, const Config& config);
  void setInitCompletedCallback(InitCompletedCallback callback);
  // The id the kit gives this device: made at the first start, kept for the process.
  std::string getDistinctId() const;
  void loginWithAccountID(const std::string& accountId);
  void trackRegister(const RegisterAttribute& attribute);
  void trackLogin(const LoginAttribute& attribute);
  void trackIAP(const IAPAttribute& attribute);

  // For hosts and tests: answers the start with `code`, on the calling thread (the kit's thread
  // of choice); nothing when no callback is set.
  void fireInitCompleted(std::int32_t code);
  nlohmann::json superProperties() const;
  void reset();

 private:
  SolarEngineKit() = default;
  mutable std::mutex mutex_;
  nlohmann::json superProperties_ = nlohmann::json::object();
  InitCompletedCallback initCompleted_;
  std::string distinctId_;
};

}  // namespace VeskPlatform
