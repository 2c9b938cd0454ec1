#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace VeskPlatform {

// An error as the kits report it: a code and a localized description.
struct KitError {
  int code = 0;
  std::string localizedDescription;
};

// The carrier one-click-login kit, headless. A host or test scripts what the kit answers; each
// completion is delivered on the main queue (the kit's thread of choice), once.
class CarrierLoginKit {
 public:
  // One completion of the kit.
  struct Result {
    int code = 0;
    std::optional<std::string> message;
    int innerCode = 0;
    std::optional<std::string> innerDesc;
    std::optional<KitError> error;
    std::optional<nlohmann::json> data;  // text keys, e.g. "number" after a pre-fetch
  };
  using Completion = std::function<void(const Result&)>;

  static CarrierLoginKit& shared();

  void setPreGetPhoneTimeout(double seconds);
  void initWithAppId(const std::string& appId, Completion completion);
  void preGetPhonenumber(Completion completion);

  // Scripting and inspection for hosts and tests.
  struct Script {
    Result initResult{1000, "初始化成功", 0, std::nullopt, std::nullopt, std::nullopt};
    Result preGetPhoneResult{1000, "预取号成功", 0, std::nullopt, std::nullopt,
                             nlohmann::json{{"number", "138****0000"}}};
  };
  void setScript(Script script);
  std::optional<std::string> initializedAppId() const;
  double preGetPhoneTimeout() const;
  int preGetPhoneCount() const;
  void reset();

 private:
  CarrierLoginKit() = default;
  mutable std::mutex mutex_;
  Script script_;
  std::optional<std::string> appId_;
  double timeout_ = 0;
  int preGetPhoneCount_ = 0;
};

}  // namespace VeskPlatform
