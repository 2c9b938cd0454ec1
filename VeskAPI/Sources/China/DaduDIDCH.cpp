/*
 * Runs the China flavour between the game's calls and the account, payment and page code. Start-up
 * fetches the configuration, stores it, starts the modules from it and then reports success; a
 * failed fetch ends in the init failure instead. Login and payment are refused while no
 * configuration is stored, and login also waits for an accepted Passport configuration, asking for
 * it again if needed. Pages are shown in the game controller kept by the last login or user-centre
 * call that brought one, so that state outlives the single call.
 */
#include "China/DaduDIDCH.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "China/CHAccountService.h"
#include "China/CHPayServiceV2.h"
#include "China/CHShareManager.h"
#include "China/Controller/AccountDeleteController.h"
#include "China/Controller/LoginNaviController.h"
#include "China/Controller/OneClickLoginController.h"
#include "China/Controller/OneClickPwdLoginController.h"
#include "China/Controller/UserCenterController.h"
#include "China/GlobalPassportConfig.h"
#include "China/VeskViewController.h"
#include "DaduDIDCallBack.h"
#include "NetWorking/API/Passport/APIPassportCalls.h"
#include "Support/InfoPlist.h"
#include "ThirdParty/Sentry/SentryOptions.h"
#include "ThirdParty/Tracking/ThinkingData/CHThinkingSteps.h"
#include "VeskAPI/APIPassport.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/EventDispatcher.h"
#include "VeskAPI/LogoutEvent.h"
#include "VeskAPI/Product.h"
#include "VeskAPI/RouterManager.h"
#include "VeskAPI/StringExtensions.h"
#include "VeskAPI/ThinkingDataManager.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPI/VeskCode.h"
#include "VeskAPI/VeskHTTPClient.h"
#include "VeskAPI/VeskHTTPClientOptions.h"
#include "VeskAPI/VeskHUD.h"
#include "VeskAPI/VeskLoggerSetup.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/kits/CarrierLoginKit.h"

namespace VeskAPI {

using nlohmann::json;
using VeskPlatform::UIViewController;

namespace {
constexpr const char* kNotInitialised = "请先完成初始化";

// The pay failure the game gets when a purchase cannot even start: no order, no product.
void payFailure(const std::string& message) {
  // The order fields are sent as empty strings and an empty object, so the game gets the same
  // shape of result as for a purchase that did start.
  DaduDIDCallBack::onPayFailure(
      Util::paySuccessOrFailJson(VeskCode::PayFailed, message, VeskCode::Null, std::string(),
                                 std::string(), std::string(), json::object()));
}

void loginFailure(const std::string& message) {
  DaduDIDCallBack::onLoginFailure(Util::commonCallbackJson(VeskCode::LoginFailed, message));
}
}  // namespace

const VeskPlatform::Logger& DaduDIDCH::logger() {
  // Allocated once and never deleted, so code that logs while the process exits still finds a live
  // logger.
  static const VeskPlatform::Logger* const instance =
      new VeskPlatform::Logger(VeskLogger::defaultLogger());
  return *instance;
}

void DaduDIDCH::notInitialisedLoginFailure() {
  VeskHUD::toast(kNotInitialised);
  error(logger(), "登录失败，SDK未初始化");
  loginFailure(kNotInitialised);
}

void DaduDIDCH::notInitialisedPayFailure() {
  VeskHUD::toast(kNotInitialised);
  error(logger(), "支付失败，SDK未初始化");
  payFailure(kNotInitialised);
}

// ---- Start-up ----

void DaduDIDCH::sdkInitialize(const DaduDIDOptions& /*options*/,
                              std::shared_ptr<DaduDIDCallBackDelegate> /*delegate*/) {
  // The session is built before anything below can lead to a request.
  VeskHTTPClient::initSession(VeskHTTPClientOptions(15));
  VeskHUD::configureStyle();  // queued on the main queue
  // The manager is a member: its pending replies and retries die with this object.
  configManager_.completion = [this](const CHConfigManager::ConfigResult& result) {
    configurationFinished(result);
  };
  // The completion must be in place before this call: with a fresh cached configuration the answer
  // comes inside it, and game callbacks may then run before sdkInitialize returns.
  configManager_.prepareRequest();
}

void DaduDIDCH::configurationFinished(const CHConfigManager::ConfigResult& result) {
  // A failed result that carries no error of its own is reported as initFailed, so the game still
  // gets a description.
  if (!result.ok()) {
    const std::string description = CHConfigManager::description(
        result.error.value_or(CHConfigManager::ConfigError::initFailed));
    error(logger(), description);
    DaduDIDCallBack::onInitFailure(Util::commonCallbackJson(VeskCode::InitFailed, description));
    return;
  }
  // Stored before the success goes out: a game that calls login or pay from within onInitSuccess
  // would otherwise be told that the SDK is not initialised.
  setConfigModel(std::make_shared<ConfigModel>(*result.value));
  info(logger(), "收到 CHConfig 回调");
  initData(*result.value);
  // Sent before the carrier kit and the Passport configuration have answered.
  DaduDIDCallBack::onInitSuccess();
}

void DaduDIDCH::initData(const CHConfigModel& config) {
  // The log and toast switches go first, so that the steps below already run under the delivered
  // settings.
  VeskLogger::updateConfig(config.logCollectEnabled, config.logFileEnabled);
  VeskHUD::toastEnabled = config.toastEnabled;
  VeskHUD::toastDurationSeconds = static_cast<double>(config.toastDurationSeconds);

  CHAccountService::shared().loadHistoryUsers();

  ThinkingDataManager::initThinking();
  // Read after initThinking and handed to each module started below, so they all share one id; a
  // missing id becomes "".
  const std::string distinctId = ThinkingDataManager::getThinkingDistinctID().value_or("");

  // Modules that are not present are skipped (their absence is logged once).
  RouterManager::initThirdPart(VeskModuleName::reyun,
                               {{"app_key", config.reyunAppKey},
                                {"app_channel_id", config.reyunChannelId},
                                {"enable_pay_success_report", config.reyunPaySuccessReport}},
                               distinctId);
  startSentryIfEnabled(config);
  // This module and solarEngine are started only when their switch is on. The reyun and douyinOS
  // calls are made for every configuration.
  if (config.douyinUopEnabled) {
    const json settings = {{"app_id", config.douyinUopAppId},
                           {"app_name", config.douyinUopAppName},
                           {"debug_mode", config.enableDebugMode}};
    info(logger(), "开始启动 DouyinUOP");
    RouterManager::initThirdPart(VeskModuleName::douyinUOP, settings, distinctId);
  }
  if (config.solarEngineEnabled) {
    RouterManager::initThirdPart(
        VeskModuleName::solarEngine,
        {{"solar_engine_app_key", config.solarEngineAppKey},
         {"solar_engine_enabled", true},
         {"solar_engine_pay_success_report", config.solarEnginePaySuccessReport}},
        distinctId);
  }
  RouterManager::initThirdPart(VeskModuleName::douyinOS, json::object(), distinctId);

  // Read by the BDASignal module when it starts.
  VeskPlatform::UserDefaults::standard().set(PARAMETERKEY::bdaEnabled, config.bdaSignalEnabled);

  CHPayServiceV2::shared().initStoreKit(config.storeKit2Enabled, 5);

  auto& kit = VeskPlatform::CarrierLoginKit::shared();
  // Set before the init call, whose answer may start the pre-fetch at once and on another thread.
  kit.setPreGetPhoneTimeout(6.0);
  // The kit answers on a thread of its choosing; the answer only logs and starts the pre-fetch.
  kit.initWithAppId(config.shanyanAppId, [](const VeskPlatform::CarrierLoginKit::Result& result) {
    if (result.error) {
      error(logger(), "shanyan初始化失败", {{"message", result.error->localizedDescription}});
    } else {
      info(logger(), "shanyan初始化成功");
    }
    OneClickLoginController::preGetPhone();
  });

  // Asked for from the next main-queue task, outside the start-up's slice: forming the request
  // encrypts the device id, the process's first use of OpenSSL's random generator, and sends the
  // session's first request, which starts its worker. The success is sent before the reply either
  // way; the request is the same.
  VeskPlatform::MainQueue::shared().async([] {
    // Only logged here. A failure does not undo the reported start-up; it leaves the loaded flag
    // false, which makes the next accountLogin ask again.
    loadPassportConfig([](bool loaded) {
      info(logger(), std::string("Get passport config ") + (loaded ? "true" : "false"));
    });
  });
}

// The completion moves into the reply handler, and GlobalPassportConfig::update calls it once with
// whether the reply was accepted. Being static, this needs no live DaduDIDCH; a caller that uses
// its object in the completion has to guard that itself.
void DaduDIDCH::loadPassportConfig(std::function<void(bool)> completion) {
  API::Passport::config(
      [completion = std::move(completion)](const Result<std::optional<json>>& outcome) {
        GlobalPassportConfig::update(outcome, completion);
      });
}

// ---- Login ----

void DaduDIDCH::accountLogin(const std::string& /*json*/,
                             std::shared_ptr<UIViewController> controller) {
  if (!controller) {
    // Without the game's controller no login screen could be shown.
    const std::string message = "登录失败，缺少游戏视图控制器";
    error(logger(), message);
    loginFailure(message);
    return;
  }
  // Kept before the configuration checks, so the new controller replaces the old one even when
  // this login is then refused.
  setGameRootController(std::move(controller));
  // Checked before the Passport flag: login() and the pages after it work from the stored
  // configuration, and a Passport request made now could not make up for its absence.
  if (!configModel()) {
    notInitialisedLoginFailure();
    return;
  }
  // With a start-up reply of code 1 the flag is true and login runs within this call. With any
  // other code it is false, and login waits for the new reply.
  if (isPassportConfigLoaded()) {
    login();
    return;
  }
  // Asked again here because the start-up's request failed or was refused.
  loadPassportConfig([weak = weak_from_this()](bool loaded) {
    // After a refusal, update has already shown the server's message; this toast follows it, and
    // the game gets its single login failure here.
    if (!loaded) {
      const std::string message = "配置加载失败,请重试";
      VeskHUD::toast(message);
      loginFailure(message);
      return;
    }
    // The request does not keep this object alive; if it has gone meanwhile, no login follows. On
    // success update sets the flag before it calls back, so login() starts with the flag true.
    if (auto self = weak.lock()) self->login();
  });
}

void DaduDIDCH::login() {
  ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT,
                                   CHThinkingSteps::tq_login_start);
  auto& accounts = CHAccountService::shared();
  const auto& user = accounts.currentUser();
  // A saved token wins over every screen choice below, including forbidOneClickLogin.
  if (!user->token().empty()) {
    info(logger(), "token登录");
    accounts.tokenLogin(user);
    return;
  }

  std::shared_ptr<UIViewController> first;
  const auto config = configModel();
  // The first match decides. With forbidOneClickLogin set, even a one-click user gets
  // LoginNaviController. Without it, a one-click user gets OneClickPwdLoginController if
  // isOneClickResetPassword() holds, and everyone else gets OneClickLoginController.
  if (config && config->forbidOneClickLogin) {
    first = std::make_shared<LoginNaviController>();
  } else if (user->isOneClickLogin() && accounts.isOneClickResetPassword()) {
    first = std::make_shared<OneClickPwdLoginController>();
  } else {
    first = std::make_shared<OneClickLoginController>();
  }
  VeskViewController::present(std::move(first));
}

// ---- Other operations ----

std::optional<std::string> DaduDIDCH::getUserInfo() {
  const auto config = configModel();
  // The result holds an empty string here, not nullopt. Once configured, no login check is made:
  // the fields are given as the current user has them.
  if (!config) return std::string();
  const auto& user = CHAccountService::shared().currentUser();
  return Util::jsonData({{"channelid", config->sdk_channel_name},
                         {"uid", user->qjUid()},
                         {"cpUid", user->cpUid()},
                         {"verifyTimestamp", user->verifyTimestamp()},
                         {"verifySign", user->verifySign()},
                         {"certification", user->certification()},
                         {"token", user->token()}});
}

void DaduDIDCH::accountLogout() {
  // Dispatched before the clear, so a listener that runs inside dispatch can still read the user
  // who is leaving. The game is told last, when the account is already empty.
  EventDispatcher::shared().dispatch(std::make_shared<LogoutEvent>());
  CHAccountService::shared().currentUser()->clear();
  if (auto delegate = sdkDelegate()) delegate->onAccountLogoutSuccess();
}

void DaduDIDCH::pay(const std::string& json) {
  if (!configModel()) {
    notInitialisedPayFailure();
    return;
  }
  const auto order = toDict(json);
  // Both kinds of bad input end in a null product: text that gives no dictionary skips the
  // parsing, and an unusable order makes fromJSON return null. One check then covers both.
  auto product = order ? Product::fromJSON(*order) : nullptr;
  if (!product) {
    // Not a JSON object, or an order without usable amounts.
    payFailure("参数解析错误");
    return;
  }
  CHPayServiceV2::shared().requestProduct(product);
}

void DaduDIDCH::accountDelete(const std::string& /*json*/) {
  // A player who is not logged in sees only the toast; no callback goes to the game.
  if (!CHAccountService::shared().currentUser()->isLogin()) {
    VeskHUD::toast("请先登录");
    return;
  }
  VeskViewController::present(std::make_shared<AccountDeleteController>());
}

void DaduDIDCH::updateUserInfo(std::shared_ptr<UIViewController> controller) {
  // Without a controller the kept one (from the login) stays: later pages and the captcha show
  // there.
  if (controller) setGameRootController(std::move(controller));
  // If no call has ever handed over a controller, present logs an error and the page lands in a
  // controller that no window shows.
  VeskViewController::present(std::make_shared<UserCenterController>());
}

void DaduDIDCH::socialShare(const DaduDIDShareOptions& options,
                            std::shared_ptr<UIViewController> controller) {
  // The platform is compared as a number, so a value outside the enum is simply unequal and falls
  // through to the failure below, which names it.
  if (options.platform == static_cast<std::int64_t>(DaduDIDShareOptions::Platform::system)) {
    CHShareManager::shared().systemShare(
        CHShareModel{CHShareModel::Platform::system, options.text, options.url}, controller);
    return;
  }
  error(logger(), "不支持的分享类型", {{"platform", options.platform}});
  const std::string result = Util::commonCallbackJson(
      VeskCode::ShareFailed, "分享失败：不支持的分享类型(" + std::to_string(options.platform));
  // Without a delegate the failure is still in the log, but no result is sent.
  if (auto delegate = sdkDelegate()) delegate->onSocialShareFailureWithResult(result);
}

}  // namespace VeskAPI
