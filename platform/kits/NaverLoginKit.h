#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/kits/VeskKitsExport.h"
#include "platform/foundation/URL.h"
#include "platform/kits/CarrierLoginKit.h"  // KitError
#include "platform/uikit/UIApplication.h"

namespace VeskPlatform {

// Why an authorisation ended without a token, as the Naver login connection reports it.
enum class NaverReceiveType : int {
  success = 0,
  parameterNotSet = 1,  // consumer key, secret or service scheme missing
  cancelByUser = 2,
  naverAppNotInstalled = 3,
  unknownError = 11,
};

// Told how a login of the connection ended. The connection calls exactly one of the first,
// second, fourth and fifth when a login ends; a later token refresh or deletion may follow.
class VESKKITS_EXPORT NaverThirdPartyLoginConnectionDelegate {
 public:
  virtual ~NaverThirdPartyLoginConnectionDelegate() = default;
  virtual void oauth20ConnectionDidFinishRequestACTokenWithAuthCode() = 0;
  virtual void oauth20ConnectionDidFinishRequestACTokenWithRefreshToken() = 0;
  virtual void oauth20ConnectionDidFinishDeleteToken() = 0;
  virtual void oauth20ConnectionDidFailWithError(const KitError& error) = 0;
  virtual void oauth20ConnectionDidFailAuthorizationWithRecieveType(NaverReceiveType) {}
  virtual void oauth20ConnectionDidFinishAuthorizationWithResult(NaverReceiveType) {}
};

// The Naver login connection (OAuth 2.0), headless. Every call is recorded (KitCallLog "Naver");
// the consumer secret only as "<set>".
//
// A login request opens the Naver app when it is allowed and installed (the scheme
// "naversearchthirdlogin" registered with UIApplication), else the in-app browser page. The Naver
// app or page returns to the game through the service scheme:
//   <service scheme>://thirdPartyLoginResult?version=2&code=0&authCode=<code>
// which the game hands to application(...): code 0 issues the access token "naver-at-<code>" and
// reports it (on the main queue, after the token exchange); code "user_cancel" reports a cancelled
// authorisation; any other code a failure with an error. A request without consumer key, secret
// or service scheme fails at once (on the main queue) with parameterNotSet.
//
// Tests and hosts may also fire any delegate callback directly, from any thread.
class VESKKITS_EXPORT NaverThirdPartyLoginConnection {
 public:
  static NaverThirdPartyLoginConnection* getSharedInstance();

  void setIsInAppOauthEnable(bool enabled);
  void setIsNaverAppOauthEnable(bool enabled);
  // The delegate must outlive the connection's answers.
  void setDelegate(NaverThirdPartyLoginConnectionDelegate* delegate);
  void setConsumerKey(const std::string& key);
  void setConsumerSecret(const std::string& secret);
  void setAppName(const std::string& name);
  void setServiceUrlScheme(const std::string& scheme);

  // The token of the last successful login; nothing before one (or after resetToken()).
  std::optional<std::string> accessToken() const;

  void requestThirdPartyLogin();
  // True when the address is the connection's own return address (and was handled).
  bool application(UIApplication& application, const URL& url, const nlohmann::json& options);

  // Scripting and inspection.
  void setAccessToken(std::optional<std::string> token);
  void fireDidFinishRequestACTokenWithAuthCode() const;
  void fireDidFinishRequestACTokenWithRefreshToken() const;
  void fireDidFinishDeleteToken() const;
  void fireDidFailWithError(const KitError& error) const;
  void fireDidFailAuthorization(NaverReceiveType type) const;
  void fireDidFinishAuthorization(NaverReceiveType type) const;
  struct Settings {
    bool inAppOauth = false;
    bool naverAppOauth = false;
    bool hasDelegate = false;
    std::string consumerKey;
    std::string consumerSecret;
    std::string appName;
    std::string serviceUrlScheme;
  };
  Settings settings() const;
  void reset();

  static constexpr const char* kNaverAppScheme = "naversearchthirdlogin";

 private:
  NaverThirdPartyLoginConnection() = default;
  NaverThirdPartyLoginConnectionDelegate* delegate() const;
  mutable std::mutex mutex_;
  Settings settings_;
  NaverThirdPartyLoginConnectionDelegate* delegate_ = nullptr;
  std::optional<std::string> accessToken_;
};

}  // namespace VeskPlatform
