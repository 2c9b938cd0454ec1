#include "Global/GBAccountService.h"

#include "DaduDIDCallBack.h"
#include "VeskAPI/DaduDIDCallBackDelegate.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPI/VeskCode.h"

namespace VeskAPI {

namespace {
const char* const kUnavailable = "账号服务暂不可用";
}

GBAccountService& GBAccountService::shared() {
  static GBAccountService service;
  return service;
}

void GBAccountService::deviceLogin() {
  DaduDIDCallBack::onLoginFailure(
      Util::commonCallbackJson(VeskCode::LoginFailed, std::string(kUnavailable)));
}

void GBAccountService::thirdPartyAuth(DaduDIDPlatformType platform, bool isLogin) {
  const auto result = Util::commonCallbackJson(VeskCode::LoginFailed, std::string(kUnavailable));
  if (isLogin) {
    DaduDIDCallBack::onLoginFailure(result);
  } else if (auto delegate = sdkDelegate()) {
    delegate->onAccountBindFailureWithResult(result);
  }
}

void GBAccountService::logout() {
  if (auto delegate = sdkDelegate()) {
    delegate->onAccountLogoutFailureWithResult(
        Util::commonCallbackJson(VeskCode::LogoutFailed, std::string(kUnavailable)));
  }
}

void GBAccountService::deleteAccount(const nlohmann::json&) {
  if (auto delegate = sdkDelegate()) {
    delegate->onAccountDeleteFailureWithResult(
        Util::commonCallbackJson(VeskCode::UnknonwError, std::string(kUnavailable)));
  }
}

}  // namespace VeskAPI
