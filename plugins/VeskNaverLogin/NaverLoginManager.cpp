/*
 * Runs a Naver login from the core's request to its answer. Start-up fills the shared connection
 * with the application's settings and records whether a return scheme exists; a login request then
 * parks its completion in myComplete_ and asks the connection to sign in. The connection reports
 * back through the delegate methods, and those that end a login call finish, which takes the
 * parked completion out and calls it. Start-up has to come before a login, because
 * hasServiceScheme_ is false until then and the login fails at once.
 */
#include "NaverLoginManager.h"

#include <utility>

#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/VeskCode.h"
#include "VeskAPI/VeskLogger.h"
#include "VeskNaverLogin/NaverOptions.h"

namespace VeskNaverLogin {

using VeskAPI::VeskCode;

namespace {

const VeskPlatform::Logger& logger() { return VeskAPI::VeskLogger::tracking(); }

constexpr const char* kCancelledMessage = "取消授权";
constexpr const char* kFailedMessage = "授权失败";

}  // namespace

NaverLoginManager* NaverLoginManager::makeShared() {
  // Not deleted anywhere: the connection has this object as its delegate and may call it until the
  // process ends.
  auto* manager = new NaverLoginManager();
  manager->thirdPartyLoginConn_ = VeskPlatform::NaverThirdPartyLoginConnection::getSharedInstance();
  // The player may sign in in the in-app page as well as in the Naver app.
  manager->thirdPartyLoginConn_->setIsInAppOauthEnable(true);
  manager->thirdPartyLoginConn_->setIsNaverAppOauthEnable(true);
  manager->thirdPartyLoginConn_->setDelegate(manager);
  return manager;
}

NaverLoginManager& NaverLoginManager::shared() {
  // Initialisation of a local static is thread-safe, so two first calls at once still make one
  // instance and set the delegate once.
  static NaverLoginManager* instance = makeShared();
  return *instance;
}

void NaverLoginManager::handleInitThirdPart(VeskAPI::VeskModuleName, const nlohmann::json& settings,
                                            const std::string&) {
  // Works on the shared instance, not on this object: the connection pointer is set only in
  // makeShared and is null in an instance made any other way.
  auto& manager = shared();
  const NaverOptions options(settings);
  auto* conn = manager.thirdPartyLoginConn_;
  conn->setConsumerKey(options.appId);
  conn->setConsumerSecret(options.appKey);
  conn->setAppName(options.appName);
  nlohmann::json missing = nlohmann::json::array();
  const std::pair<const char*, const std::string*> fields[] = {
      {"app_id", &options.appId}, {"app_key", &options.appKey}, {"app_name", &options.appName}};
  // An empty field is reported but does not stop the start: with only the key absent, the warning
  // lists "app_key" and the other settings remain in place.
  for (const auto& [key, value] : fields) {
    if (value->empty()) missing.push_back(key);
  }
  // Names only: the values (the secret among them) are never logged.
  if (!missing.empty()) {
    VeskAPI::warning(logger(), "Naver login settings missing", {{"missing", missing}});
  }
  const auto scheme = VeskAPI::Util::getSchemeWithKey("Naver");
  if (scheme) {
    conn->setServiceUrlScheme(*scheme);
  } else {
    VeskAPI::error(logger(),
                   "No URL scheme named Naver in the app bundle; Naver login cannot return");
  }
  // Written under the mutex because handleNaverLogin reads the flag under the same one.
  std::lock_guard<std::mutex> lock(manager.mutex_);
  manager.hasServiceScheme_ = scheme.has_value();
}

void NaverLoginManager::handleNaverLogin(VeskAPI::ModuleCompletion complete) {
  auto& manager = shared();
  VeskAPI::ModuleCompletion replaced;
  bool canLogIn = false;
  {
    std::lock_guard<std::mutex> lock(manager.mutex_);
    // The swap is one locked step, so a callback on another thread finds either the old completion
    // or the new one, and neither is lost.
    replaced = std::exchange(manager.myComplete_, std::move(complete));
    canLogIn = manager.hasServiceScheme_;
  }
  if (replaced) {
    VeskAPI::info(logger(),
                  "A new Naver login replaces the one still waiting; that one is cancelled");
    // The lock is released by now: a completion that starts another login would lock the mutex
    // again, and std::mutex is not recursive.
    replaced(VeskCode::AccountCancel, std::string(kCancelledMessage), std::nullopt, nullptr);
  }
  if (!canLogIn) {
    // The new completion is already parked, so it has to be answered through finish; a plain
    // return would leave it waiting.
    manager.finish(VeskCode::LoginFailed, "the module was not started with a URL scheme",
                   std::nullopt, nullptr);
    return;
  }
  manager.thirdPartyLoginConn_->requestThirdPartyLogin();
}

void NaverLoginManager::handleOpenURL(VeskPlatform::UIApplication& application,
                                      const VeskPlatform::URL& url, const nlohmann::json& options) {
  // The connection tells its own return addresses from the others.
  shared().thirdPartyLoginConn_->application(application, url, options);
}

void NaverLoginManager::finish(std::int64_t code, const char* why,
                               std::optional<VeskAPI::VeskError> error,
                               std::shared_ptr<VeskAPI::AuthModel> auth) {
  VeskAPI::ModuleCompletion complete;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taking the completion out empties the slot under the lock, so if two callbacks arrive for
    // one login, the first answers it and the second finds nothing.
    complete = std::exchange(myComplete_, nullptr);
  }
  if (!complete) {
    VeskAPI::warning(logger(), "Naver callback with no waiting login ignored",
                     {{"code", code}, {"reason", why}});
    return;
  }
  if (code == VeskCode::Success) {
    VeskAPI::info(logger(), "Naver login succeeded", {{"reason", why}});
  } else {
    VeskAPI::warning(logger(), "Naver login did not succeed", {{"code", code}, {"reason", why}});
  }
  std::optional<std::string> message;
  // Codes other than these two, success included, are answered without a message.
  if (code == VeskCode::AccountCancel) message = kCancelledMessage;
  if (code == VeskCode::LoginFailed) message = kFailedMessage;
  complete(code, message, std::move(error), std::move(auth));
}

void NaverLoginManager::succeed(const char* why) {
  auto auth = std::make_shared<VeskAPI::AuthModel>();
  const std::string token = thirdPartyLoginConn_->accessToken().value_or("");
  auth->token = token;
  // The same token fills both fields; no separate user id is asked of the connection.
  auth->userID = token;
  finish(VeskCode::Success, why, std::nullopt, std::move(auth));
}

void NaverLoginManager::oauth20ConnectionDidFinishRequestACTokenWithAuthCode() {
  succeed("access token with an authorisation code");
}

void NaverLoginManager::oauth20ConnectionDidFinishRequestACTokenWithRefreshToken() {
  succeed("access token with a refresh token");
}

void NaverLoginManager::oauth20ConnectionDidFinishDeleteToken() {
  // A deletion is not an answer to a login, so a waiting one stays parked.
  VeskAPI::info(logger(), "Naver token deleted");
}

void NaverLoginManager::oauth20ConnectionDidFailWithError(const VeskPlatform::KitError& error) {
  // The cancelled code is used whatever the error is; the connection's own code and text travel
  // beside it in the VeskError.
  finish(VeskCode::AccountCancel, "the connection failed with an error",
         VeskAPI::VeskError{error.code, error.localizedDescription}, nullptr);
}

void NaverLoginManager::oauth20ConnectionDidFailAuthorizationWithRecieveType(
    VeskPlatform::NaverReceiveType type) {
  // Logged here because the receive type goes no further: finish gets only the failed code and a
  // fixed reason.
  VeskAPI::info(logger(), "Naver authorisation failed", {{"receiveType", static_cast<int>(type)}});
  finish(VeskCode::LoginFailed, "the authorisation failed", std::nullopt, nullptr);
}

void NaverLoginManager::oauth20ConnectionDidFinishAuthorizationWithResult(
    VeskPlatform::NaverReceiveType type) {
  // No answer is given yet: the login stays parked until a token callback or a failure arrives.
  VeskAPI::info(logger(), "Naver authorisation finished", {{"result", static_cast<int>(type)}});
}

namespace {
const VeskAPI::ModuleRegistrar<NaverLoginManager> registrar("VeskNaverLogin.NaverLoginManager");
}  // namespace

}  // namespace VeskNaverLogin
