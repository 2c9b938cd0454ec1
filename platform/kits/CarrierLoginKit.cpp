#include "platform/kits/CarrierLoginKit.h"

#include "platform/foundation/MainQueue.h"

namespace VeskPlatform {

CarrierLoginKit& CarrierLoginKit::shared() {
  static CarrierLoginKit kit;
  return kit;
}

void CarrierLoginKit::setPreGetPhoneTimeout(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  timeout_ = seconds;
}

void CarrierLoginKit::initWithAppId(const std::string& appId, Completion completion) {
  Result result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    appId_ = appId;
    result = script_.initResult;
  }
  if (completion) MainQueue::shared().async([completion, result] { completion(result); });
}

void CarrierLoginKit::preGetPhonenumber(Completion completion) {
  Result result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++preGetPhoneCount_;
    result = script_.preGetPhoneResult;
  }
  if (completion) MainQueue::shared().async([completion, result] { completion(result); });
}

void CarrierLoginKit::setScript(Script script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
}

std::optional<std::string> CarrierLoginKit::initializedAppId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return appId_;
}

double CarrierLoginKit::preGetPhoneTimeout() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return timeout_;
}

int CarrierLoginKit::preGetPhoneCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return preGetPhoneCount_;
}

void CarrierLoginKit::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = Script{};
  appId_.reset();
  timeout_ = 0;
  preGetPhoneCount_ = 0;
}

}  // namespace VeskPlatform
