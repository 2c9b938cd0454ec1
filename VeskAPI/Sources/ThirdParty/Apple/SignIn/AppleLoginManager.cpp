/*
 * Sends a sign-in request to the Apple kit with the manager as delegate and turns the kit's answer
 * into a call of the installed completion. An error is mapped to a result code and posted to the
 * main queue; an authorization is turned into an AuthModel and reported directly, within the kit's
 * own call. The mutex guards only the stored completion, which is copied out under the lock and
 * called after the lock is released.
 */
#include "ThirdParty/Apple/SignIn/AppleLoginManager.h"

#include "Support/Utf8.h"
#include "VeskAPI/VeskCode.h"
#include "platform/foundation/MainQueue.h"

namespace VeskAPI {

namespace {

using Kit = VeskPlatform::AppleSignInKit;

// The bytes as text when they are well-formed UTF-8, else the empty text.
std::string utf8Text(const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes) return {};
  std::string text(bytes->begin(), bytes->end());
  return Utf8::decode(text) ? text : std::string();
}

// Only Canceled becomes AccountCancel, so callers can tell a user's refusal from a failure. Codes
// not listed fall to LoginFailed, and the kit's own number still travels in the platform error.
std::pair<std::int64_t, std::string> mapError(int code) {
  switch (code) {
    case Kit::Unknown:
      return {VeskCode::LoginFailed, "授权请求失败原因未知"};
    case Kit::Canceled:
      return {VeskCode::AccountCancel, "用户取消了授权请求"};
    case Kit::InvalidResponse:
      return {VeskCode::LoginFailed, "授权请求无响应"};
    case Kit::NotHandled:
      return {VeskCode::LoginFailed, "未能处理授权请求"};
    case Kit::Failed:
      return {VeskCode::LoginFailed, "授权请求失败"};
    default:
      return {VeskCode::LoginFailed, ""};
  }
}

}  // namespace

AppleLoginManager& AppleLoginManager::shared() {
  static AppleLoginManager* const manager = new AppleLoginManager();  // lives for the process
  return *manager;
}

void AppleLoginManager::setMyComplete(SignInCompletion complete) {
  std::lock_guard<std::mutex> lock(mutex_);
  myComplete_ = std::move(complete);
}

SignInCompletion AppleLoginManager::myComplete() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return myComplete_;
}

void AppleLoginManager::startLogin() {
  Kit::Request request;
  request.requestedScopes = {Kit::Scope::fullName, Kit::Scope::email};
  Kit::shared().performRequests(request, this);
}

void AppleLoginManager::didCompleteWithError(const VeskPlatform::KitError& error) {
  const auto [code, message] = mapError(error.code);
  const VeskError platformError{error.code, error.localizedDescription};
  // Code, message and error are captured by value because the task may run after this method has
  // returned; the captured pointer stays valid because the instance is never deleted.
  VeskPlatform::MainQueue::shared().async([this, code = code, message = message, platformError] {
    if (auto complete = myComplete()) complete(code, message, platformError, nullptr);
  });
}

void AppleLoginManager::didCompleteWithAuthorization(const Kit::Authorization& authorization) {
  const auto complete = myComplete();
  if (!authorization.appleIDCredential) {
    if (complete)
      complete(VeskCode::LoginFailed, std::string("授权信息不符"), std::nullopt, nullptr);
    return;
  }
  const auto& credential = *authorization.appleIDCredential;
  auto auth = std::make_shared<AuthModel>();
  auth->token = utf8Text(credential.identityToken);
  auth->userID = credential.user;
  if (credential.fullName && credential.fullName->nickname) {
    auth->nickName = *credential.fullName->nickname;
  }
  // authorizationCodeStr keeps its initial value when the code is absent or has no bytes.
  if (credential.authorizationCode && !credential.authorizationCode->empty()) {
    auth->authorizationCodeStr = utf8Text(credential.authorizationCode);
  }
  if (complete) complete(VeskCode::Success, std::nullopt, std::nullopt, auth);
}

}  // namespace VeskAPI
