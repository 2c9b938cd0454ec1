/*
 * Decides which addresses can be opened and records the opened ones in order, in one shared
 * object. One mutex guards both the registered schemes and the record.
 */
#include "platform/uikit/UIApplication.h"

#include "platform/foundation/NeverDestroyed.h"
#include "platform/uikit/UIApplicationTesting.h"

namespace VeskPlatform {

UIApplication& UIApplication::shared() {
  static NeverDestroyed<UIApplication> instance(new UIApplication);
  return *instance;
}

bool UIApplication::canOpenURL(const URL& url) const {
  const auto scheme = url.scheme();
  if (scheme.empty()) return false;
  // A web address without a host falls through to the registered schemes, so "http:" alone opens
  // only if "http" was registered.
  if ((scheme == "http" || scheme == "https") && !url.host().empty()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  return schemes_.count(scheme) > 0;
}

void UIApplication::open(const URL& url, const nlohmann::json& options) {
  if (!canOpenURL(url)) return;
  // Locked only after canOpenURL() has returned, since that takes the same non-recursive mutex.
  std::lock_guard<std::mutex> lock(mutex_);
  opened_.push_back(url.absoluteString());
}

void UIApplication::registerScheme(const std::string& scheme) {
  std::lock_guard<std::mutex> lock(mutex_);
  schemes_.insert(scheme);
}

std::vector<std::string> UIApplication::openedURLs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opened_;
}

struct UIApplication::Access {
  static void forget(UIApplication& application) {
    std::lock_guard<std::mutex> lock(application.mutex_);
    application.schemes_.clear();
    application.opened_.clear();
  }
};

void UIApplicationTesting::reset() { UIApplication::Access::forget(UIApplication::shared()); }

}  // namespace VeskPlatform
