/*
 * Turns the game's account calls into signed POSTs to the SDK server, and the replies into changes
 * of GBAccount, notices to GBPayService and answers to the game. A platform sign-in goes from
 * thirdPartyAuth through onSignIn, which builds parameters from the AuthModel, to channelLogin or
 * bind; guest login, logout and deletion post directly. Requests share post, which maps a
 * transport failure to one network result, and replies share onReply, which runs the success step
 * on code 0 only. No state is kept per request: platform and login-or-bind travel in lambda
 * captures, while the player's identifiers and token live in GBAccount.
 */
#include "Global/GBAccountService.h"

#include <functional>
#include <utility>

#include "DaduDIDCallBack.h"
#include "Global/GBAccount.h"
#include "Global/GBPayService.h"
#include "Global/GBServerSettings.h"
#include "ThirdParty/Apple/SignIn/AppleLoginManager.h"
#include "ThirdParty/Apple/SignIn/GameCenterLoginManager.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/DaduDIDCallBackDelegate.h"
#include "VeskAPI/RouterManager.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPI/UtilSigning.h"
#include "VeskAPI/VeskCode.h"
#include "VeskAPI/VeskLogger.h"
#include "VeskAPI/VeskNetwork.h"
#include "platform/foundation/MainQueue.h"

namespace VeskAPI {

namespace {

using GBServerSettings::serverConfig;
using GBServerSettings::textMember;

using Platform = DaduDIDPlatformType;
using Reply = std::function<void(const nlohmann::json&)>;
using Failed = std::function<void(const std::string& result)>;

// The enum's number goes to the server as decimal text, in parameters and in the bind URL, so
// renumbering DaduDIDPlatformType would change what the server receives.
std::string rawText(Platform platform) {
  return std::to_string(static_cast<std::int64_t>(platform));
}

// Failure results of the service.
std::string networkFailure() {
  return Util::commonCallbackJson(VeskCode::NetError, std::string("网络错误"));
}
// Used for a reply without a usable code and reason, and also when the code is 0 but GBAccount
// cannot take the reply.
std::string unreadableReply() {
  return Util::commonCallbackJson(VeskCode::UnknonwError, std::string("数据解析错误"));
}

// Reads a reply's "code" (integer) and "reason" (text). Nothing when either is missing or of
// another type.
std::optional<std::pair<std::int64_t, std::string>> codeAndReason(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto code = reply.find("code");
  const auto reason = reply.find("reason");
  // A success needs its reason too: {"code": 0} alone, or a code sent as the text "0", yields
  // nothing and ends as an unreadable reply.
  if (code == reply.end() || !code->is_number_integer() || reason == reply.end() ||
      !reason->is_string()) {
    return std::nullopt;
  }
  return std::make_pair(code->get<std::int64_t>(), reason->get<std::string>());
}

// Calls the handler on a reply with code 0; otherwise answers `failed` with the server's code and
// reason, or with the unreadable-reply result.
void onReply(const nlohmann::json& reply, const Failed& failed, const std::function<void()>& ok) {
  // The handler runs before this function returns, which is why the reply handlers below may
  // capture the reply by reference.
  const auto parsed = codeAndReason(reply);
  if (!parsed) {
    failed(unreadableReply());
  } else if (parsed->first != 0) {
    failed(Util::commonCallbackJson(parsed->first, parsed->second));
  } else {
    ok();
  }
}

// The host is joined to each path with no separator, so the configured host has to end with a
// slash.
void post(const std::string& url, const nlohmann::json& signedParams, Reply reply,
          const Failed& failed) {
  VeskNetwork::shared().postNormalRequestWith(
      url, NetWorkType::Request, signedParams, std::move(reply),
      [failed](const NetworkError&) { failed(networkFailure()); });
}

// Delegate senders: each sends only when a delegate is set.
void bindFailure(const std::string& result) {
  // The delegate is looked up at the moment of sending, so an answer goes to the one set then, not
  // the one set when the request started.
  if (auto delegate = sdkDelegate()) delegate->onAccountBindFailureWithResult(result);
}
void logoutFailure(const std::string& result) {
  if (auto delegate = sdkDelegate()) delegate->onAccountLogoutFailureWithResult(result);
}
void deleteFailure(const std::string& result) {
  if (auto delegate = sdkDelegate()) delegate->onAccountDeleteFailureWithResult(result);
}

}  // namespace

GBAccountService::GBAccountService() : logger(VeskLogger::login()) {}

// The instance is never destroyed, so the `this` captured by pending requests and sign-ins stays
// valid until the process ends.
GBAccountService& GBAccountService::shared() {
  static GBAccountService* const service = new GBAccountService();  // lives for the process
  return *service;
}

void GBAccountService::deviceLogin() {
  info(logger, "游客登录");
  post(
      serverConfig().host + "uout/auth/device", Util::signedParams({{"app_channel", "1"}}),
      [this](const nlohmann::json& reply) { onDeviceLoginResponse(reply); },
      &DaduDIDCallBack::onLoginFailure);
}

// Starts the platform's own sign-in and returns at once; the outcome reaches onSignIn through
// `answer`, which carries platform and isLogin by value because nothing else remembers them.
void GBAccountService::thirdPartyAuth(DaduDIDPlatformType platform, bool isLogin) {
  auto answer = [this, platform, isLogin](std::int64_t code, std::optional<std::string> message,
                                          std::optional<VeskError> error,
                                          std::shared_ptr<AuthModel> auth) {
    onSignIn(platform, isLogin, code, message, error, auth);
  };
  // Modules may answer on any thread; the answer continues on the main queue.
  auto onMainQueue = [answer](std::int64_t code, std::optional<std::string> message,
                              std::optional<VeskError> error, std::shared_ptr<AuthModel> auth) {
    // The arguments are copied into the task, since it runs after the module's callback has
    // returned.
    VeskPlatform::MainQueue::shared().async(
        [answer, code, message, error, auth] { answer(code, message, error, auth); });
  };
  info(logger, "第三方授权",
       {{"platform", static_cast<std::int64_t>(platform)}, {"isLogin", isLogin}});
  switch (platform) {
    case Platform::FACEBOOK:
      RouterManager::facebookLogin(onMainQueue);
      return;
    case Platform::LINE:
      RouterManager::lineLogin(onMainQueue);
      return;
    case Platform::NAVER:
      RouterManager::naverLogin(onMainQueue);
      return;
    case Platform::GAMECENTER:
      // Game Center and Apple get `answer` without the queue hop that the modules need, so these
      // two managers have to answer on the main queue themselves.
      GameCenterLoginManager::login(answer);
      return;
    case Platform::APPLE:
      // The completion has to be in place before startLogin, or an answer could come with no
      // handler for it.
      AppleLoginManager::shared().setMyComplete(answer);
      AppleLoginManager::shared().startLogin();
      return;
    default:
      break;
  }
  // No sign-in for this platform: the game still gets its answer.
  warning(logger, "不支持的账号类型", {{"platform", static_cast<std::int64_t>(platform)}});
  const auto result =
      Util::commonCallbackJson(VeskCode::LoginFailed, std::string("不支持的账号类型"));
  if (isLogin) {
    DaduDIDCallBack::onLoginFailure(result);
  } else {
    bindFailure(result);
  }
}

void GBAccountService::onSignIn(DaduDIDPlatformType platform, bool isLogin, std::int64_t code,
                                const std::optional<std::string>& message,
                                const std::optional<VeskError>& error,
                                const std::shared_ptr<AuthModel>& auth) {
  // `result` stays empty only for a Success code with an auth present; that is what allows `*auth`
  // to be dereferenced after the early return.
  std::string result;
  // A sign-in that reports success without credentials has nothing to send to the server, so it is
  // turned into a failure, for a bind as well as for a login.
  if (code == VeskCode::Success && !auth) {
    result = Util::commonCallbackJson(VeskCode::LoginFailed, std::string("授权信息不符"));
  } else if (code != VeskCode::Success) {
    // The platform's own error code and text are added beside the SDK's code when the sign-in
    // supplied them.
    result = error
                 ? Util::commonCallbackJson(code, message, error->code, error->localizedDescription)
                 : Util::commonCallbackJson(code, message);
  }
  if (!result.empty()) {
    info(logger, "第三方授权失败",
         {{"platform", static_cast<std::int64_t>(platform)}, {"code", code}});
    if (isLogin) {
      DaduDIDCallBack::onLoginFailure(result);
    } else {
      bindFailure(result);
    }
    return;
  }
  if (isLogin) {
    channelLogin(platform, loginParams(platform, *auth));
  } else {
    bind(bindParams(platform, *auth), platform);
  }
}

// The uid here is the platform's identifier of the player: Apple's userID or Facebook's
// businessToken. Other platforms send no uid and are identified by auth_token alone. Signing comes
// last so that the signature covers every member set before it.
nlohmann::json GBAccountService::loginParams(DaduDIDPlatformType platform,
                                             const AuthModel& auth) const {
  nlohmann::json params = nlohmann::json::object();
  if (platform == Platform::APPLE) {
    params["uid"] = auth.userID;
    if (auto ext = Util::jsonData({{"api_version", "2.0"}})) params["ext_data"] = *ext;
  } else if (platform == Platform::FACEBOOK) {
    params["uid"] = auth.businessToken;
  }
  params["auth_token"] = auth.token;
  params["release_version"] = serverConfig().planId;
  params["app_channel"] = rawText(platform);
  return Util::signedParams(std::move(params));
}

// Unlike in loginParams, uid is the SDK account now logged in, which the platform is to be tied
// to; the platform's identifier goes in apple_id or facebook_id. The platform number and the token
// are each sent under two names with equal values.
nlohmann::json GBAccountService::bindParams(DaduDIDPlatformType platform,
                                            const AuthModel& auth) const {
  nlohmann::json params = nlohmann::json::object();
  if (platform == Platform::APPLE) {
    params["apple_id"] = auth.userID;
  } else if (platform == Platform::FACEBOOK) {
    params["facebook_id"] = auth.businessToken;
  }
  params["uid"] = GBAccount::shared().userID();
  params["authType"] = rawText(platform);
  params["auth_type"] = rawText(platform);
  params["auth_token"] = auth.token;
  params["channel_token"] = auth.token;
  return Util::signedParams(std::move(params));
}

void GBAccountService::channelLogin(DaduDIDPlatformType platform, const nlohmann::json& params) {
  post(
      serverConfig().host + "uchannel/auth/login/", params,
      [this, platform](const nlohmann::json& reply) { onChannelLoginResponse(reply, platform); },
      &DaduDIDCallBack::onLoginFailure);
}

void GBAccountService::bind(const nlohmann::json& params, DaduDIDPlatformType platform) {
  // One copy of the settings supplies host, appId and planId. With appId "10", planId "20" and a
  // platform number of 5, the path is uchannel/relate/bind/10/5/20.
  const auto config = serverConfig();
  const std::string url = config.host + "uchannel/relate/bind/" + config.appId + "/" +
                          rawText(platform) + "/" + config.planId;
  post(
      url, params,
      [this, platform](const nlohmann::json& reply) { onBindResponse(reply, platform); },
      &bindFailure);
}

// Nothing changes locally until the server has agreed: the token is read here for the request, and
// GBAccount is cleared in onLogoutResponse.
void GBAccountService::logout() {
  post(
      serverConfig().host + "uout/auth/logout/",
      Util::signedParams({{"access_token", GBAccount::shared().token()}}),
      [this](const nlohmann::json& reply) { onLogoutResponse(reply); }, &logoutFailure);
}

void GBAccountService::deleteAccount(const nlohmann::json& para) {
  auto& account = GBAccount::shared();
  const auto config = serverConfig();
  nlohmann::json params = {{"uid", account.userID()},
                           {"auth_token", account.token()},
                           {"role_id", textMember(para, "roleID")},
                           {"server_id", textMember(para, "serverID")},
                           {"plan_id", config.planId},
                           {"channel_id", std::to_string(account.loginType())}};
  post(
      config.host + "uout/auth/delete/account", Util::signedParams(std::move(params)),
      [this](const nlohmann::json& reply) { onDeleteAccountResponse(reply); }, &deleteFailure);
}

void GBAccountService::onDeviceLoginResponse(const nlohmann::json& dictionary) {
  onReply(dictionary, &DaduDIDCallBack::onLoginFailure, [&dictionary] {
    auto& account = GBAccount::shared();
    // The flag is true for a guest login and false for the channel login and bind replies. When
    // update refuses the reply, the login type is not set and the pay service is not told.
    if (!account.update(dictionary, true)) {
      DaduDIDCallBack::onLoginFailure(unreadableReply());
      return;
    }
    account.setLoginType(static_cast<int>(Platform::GUEST));
    // Must follow update: accountDidLogIn takes its player's token and ids from GBAccount. It
    // comes before the success callback so that the pay service already has the player when the
    // game reacts.
    GBPayService::shared().accountDidLogIn();
    DaduDIDCallBack::onLoginSuccess();
  });
}

void GBAccountService::onChannelLoginResponse(const nlohmann::json& dictionary,
                                              DaduDIDPlatformType platform) {
  onReply(dictionary, &DaduDIDCallBack::onLoginFailure, [&dictionary, platform] {
    auto& account = GBAccount::shared();
    if (!account.update(dictionary, false)) {
      DaduDIDCallBack::onLoginFailure(unreadableReply());
      return;
    }
    account.setLoginType(static_cast<int>(platform));
    // As with the guest login, this follows update, because checks of waiting purchases are made
    // with the token GBAccount holds at this point.
    GBPayService::shared().accountDidLogIn();
    DaduDIDCallBack::onLoginSuccess();
  });
}

void GBAccountService::onBindResponse(const nlohmann::json& dictionary,
                                      DaduDIDPlatformType platform) {
  onReply(dictionary, &bindFailure, [&dictionary, platform] {
    auto& account = GBAccount::shared();
    if (!account.update(dictionary, false)) {
      bindFailure(unreadableReply());
      return;
    }
    account.setLoginType(static_cast<int>(platform));
    // The account has already been updated by now, so a missing delegate loses the notice but not
    // the bind.
    if (auto delegate = sdkDelegate()) delegate->onAccountBindSuccess();
  });
}

void GBAccountService::onLogoutResponse(const nlohmann::json& dictionary) {
  // A refusal or an unreadable reply skips this step, leaving the account and the pay service's
  // login as they were, so the game can ask again.
  onReply(dictionary, &logoutFailure, [] {
    GBAccount::shared().clear();
    // The server no longer takes the player's token: purchases not credited yet wait for the
    // next login.
    GBPayService::shared().accountDidLogOut();
  });
}

void GBAccountService::onDeleteAccountResponse(const nlohmann::json& dictionary) {
  // Parsed here for the log alone, which shows a null code and an empty message for an unreadable
  // reply; onReply parses the reply again to choose the outcome.
  const auto parsed = codeAndReason(dictionary);
  info(logger, "删除账号",
       {{"code", parsed ? nlohmann::json(parsed->first) : nlohmann::json(nullptr)},
        {"message", parsed ? parsed->second : std::string()}});
  // The account and its token are gone at the server: purchases not credited yet wait for the
  // next login.
  onReply(dictionary, &deleteFailure, [] { GBPayService::shared().accountDidLogOut(); });
}

}  // namespace VeskAPI
