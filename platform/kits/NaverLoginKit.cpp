#include "platform/kits/NaverLoginKit.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/foundation/MainQueue.h"
#include "platform/kits/KitCallLog.h"

namespace VeskPlatform {

namespace {

constexpr const char* kKit = "Naver";

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The name=value pairs of an address's query (values as they stand; the connection's own values
// need no decoding).
std::map<std::string, std::string> queryItems(const std::string& address) {
  std::map<std::string, std::string> items;
  auto start = address.find('?');
  if (start == std::string::npos) return items;
  std::string query = address.substr(start + 1);
  query = query.substr(0, query.find('#'));
  std::size_t at = 0;
  while (at <= query.size()) {
    auto end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(at, end - at);
    const auto eq = pair.find('=');
    if (!pair.empty()) {
      items[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    }
    at = end + 1;
  }
  return items;
}

}  // namespace

NaverThirdPartyLoginConnection* NaverThirdPartyLoginConnection::getSharedInstance() {
  static auto* instance = new NaverThirdPartyLoginConnection();
  return instance;
}

void NaverThirdPartyLoginConnection::setIsInAppOauthEnable(bool enabled) {
  KitCallLog::record(kKit, "setIsInAppOauthEnable", {{"enabled", enabled}});
  std::lock_guard<std::mutex> lock(mutex_);
  settings_.inAppOauth = enabled;
}

void NaverThirdPartyLoginConnection::setIsNaverAppOauthEnable(bool enabled) {
  KitCallLog::record(kKit, "setIsNaverAppOauthEnable", {{"enabled", enabled}});
  std::lock_guard<std::mutex> lock(mutex_);
  settings_.naverAppOauth = enabled;
}

void NaverThirdPartyLoginConnection::setDelegate(NaverThirdPartyLoginConnectionDelegate* delegate) {
  KitCallLog::record(kKit, "setDelegate", {{"set", delegate != nullptr}});
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = delegate;
  settings_.hasDelegate = delegate != nullptr;
}

void NaverThirdPartyLoginConnection::setConsumerKey(const std::string& key) {
  KitCallLog::record(kKit, "setConsumerKey", {{"consumerKey", key}});
  std::lock_guard<std::mutex> lock(mutex_);
  settings_.consumerKey = key;
}

void NaverThirdPartyLoginConnection::setConsumerSecret(const std::string& secret) {
  KitCallLog::record(kKit, "setConsumerSecret",
                     {{"consumerSecret", secret.empty() ? "" : "<set>"}});
  std::lock_guard<std::mutex> lock(mutex_);
  settings_.consumerSecret = secret;
}

void NaverThirdPartyLoginConnection::setAppName(const std::string& name) {
  KitCallLog::record(kKit, "setAppName", {{"appName", name}});
  std::lock_guard<std::mutex> lock(mutex_);
  settings_.appName = name;
}

void NaverThirdPartyLoginConnection::setServiceUrlScheme(const std::string& scheme) {
  KitCallLog::record(kKit, "setServiceUrlScheme", {{"serviceUrlScheme", scheme}});
  std::lock_guard<std::mutex> lock(mutex_);
  settings_.serviceUrlScheme = scheme;
}

std::optional<std::string> NaverThirdPartyLoginConnection::accessToken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accessToken_;
}

void NaverThirdPartyLoginConnection::requestThirdPartyLogin() {
  const Settings current = settings();
  auto& application = UIApplication::shared();
  const auto naverApp = URL::make(std::string(kNaverAppScheme) + "://thirdPartyLoginPage");
  const bool throughApp = current.naverAppOauth && naverApp && application.canOpenURL(*naverApp);
  const bool configured = !current.consumerKey.empty() && !current.consumerSecret.empty() &&
                          !current.serviceUrlScheme.empty();
  KitCallLog::record(kKit, "requestThirdPartyLogin",
                     {{"via", !configured          ? "none"
                              : throughApp         ? "naverApp"
                              : current.inAppOauth ? "inAppBrowser"
                                                   : "none"}});
  if (!configured) {
    MainQueue::shared().async(
        [this] { fireDidFailAuthorization(NaverReceiveType::parameterNotSet); });
    return;
  }
  if (throughApp) {
    application.open(*naverApp);
  } else if (!current.inAppOauth) {
    MainQueue::shared().async(
        [this] { fireDidFailAuthorization(NaverReceiveType::naverAppNotInstalled); });
  }
  // In the in-app browser page the player answers; the page returns through the service scheme.
}

bool NaverThirdPartyLoginConnection::application(UIApplication&, const URL& url,
                                                 const nlohmann::json&) {
  const Settings current = settings();
  if (current.serviceUrlScheme.empty() || url.scheme() != lowered(current.serviceUrlScheme) ||
      url.host() != "thirdPartyLoginResult") {
    return false;
  }
  // The return address carries the authorisation code: only its outcome is recorded.
  auto items = queryItems(url.absoluteString());
  const std::string code = items.count("code") ? items["code"] : "";
  KitCallLog::record(kKit, "application:openURL:options:", {{"code", code}});
  if (code == "0" && !items["authCode"].empty()) {
    const std::string token = "naver-at-" + items["authCode"];
    MainQueue::shared().async([this, token] {
      setAccessToken(token);
      fireDidFinishRequestACTokenWithAuthCode();
    });
  } else if (code == "user_cancel") {
    MainQueue::shared().async([this] { fireDidFailAuthorization(NaverReceiveType::cancelByUser); });
  } else {
    MainQueue::shared().async([this, code] {
      fireDidFailWithError(KitError{-1, "authorization failed: " + code});
    });
  }
  return true;
}

void NaverThirdPartyLoginConnection::setAccessToken(std::optional<std::string> token) {
  std::lock_guard<std::mutex> lock(mutex_);
  accessToken_ = std::move(token);
}

NaverThirdPartyLoginConnectionDelegate* NaverThirdPartyLoginConnection::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_;
}

void NaverThirdPartyLoginConnection::fireDidFinishRequestACTokenWithAuthCode() const {
  if (auto* d = delegate()) d->oauth20ConnectionDidFinishRequestACTokenWithAuthCode();
}

void NaverThirdPartyLoginConnection::fireDidFinishRequestACTokenWithRefreshToken() const {
  if (auto* d = delegate()) d->oauth20ConnectionDidFinishRequestACTokenWithRefreshToken();
}

void NaverThirdPartyLoginConnection::fireDidFinishDeleteToken() const {
  if (auto* d = delegate()) d->oauth20ConnectionDidFinishDeleteToken();
}

void NaverThirdPartyLoginConnection::fireDidFailWithError(const KitError& error) const {
  if (auto* d = delegate()) d->oauth20ConnectionDidFailWithError(error);
}

void NaverThirdPartyLoginConnection::fireDidFailAuthorization(NaverReceiveType type) const {
  if (auto* d = delegate()) d->oauth20ConnectionDidFailAuthorizationWithRecieveType(type);
}

void NaverThirdPartyLoginConnection::fireDidFinishAuthorization(NaverReceiveType type) const {
  if (auto* d = delegate()) d->oauth20ConnectionDidFinishAuthorizationWithResult(type);
}

NaverThirdPartyLoginConnection::Settings NaverThirdPartyLoginConnection::settings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

void NaverThirdPartyLoginConnection::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = Settings();
  delegate_ = nullptr;
  accessToken_.reset();
}

}  // namespace VeskPlatform
