#include "China/CHConfigManager.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>

#include "NetWorking/API/APIGetConfig.h"
#include "NetWorking/API/DecimalInteger.h"
#include "Support/InfoPlist.h"
#include "VeskAPI/Constants.h"
#include "VeskAPI/VeskHUD.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/JSONText.h"

namespace VeskAPI {

namespace {

constexpr int kMaxRetryCount = 5;  // attempts after the first

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// The member of the cache file, beside the record's own, naming the configuration server (the
// "DaduDIDServerUrl" address, ending in "/") that the record came from.
constexpr const char* kCacheServerMember = "veskServerUrl";

std::string textOrEmpty(const std::optional<std::string>& text) { return text.value_or(""); }

// Switch that only the exact text "false" turns off.
bool onUnlessFalse(const std::optional<std::string>& text) { return text != "false"; }
// Switch that only the exact text "true" turns on.
bool offUnlessTrue(const std::optional<std::string>& text) { return text == "true"; }

std::int64_t integerOr(const std::optional<std::string>& text, std::int64_t fallback) {
  if (!text) return fallback;
  return decimalInteger(*text).value_or(fallback);
}

CHConfigManager::ConfigError configError(GetConfigResponse::ErrorCode code) {
  using E = GetConfigResponse::ErrorCode;
  switch (code) {
    case E::invalidParamError:
    case E::internalError:
    case E::basisDataError:
      return CHConfigManager::ConfigError::infoPlistConfigError;
    case E::signatureError:
      return CHConfigManager::ConfigError::signatureError;
    case E::unknownError:
      break;
  }
  return CHConfigManager::ConfigError::initFailed;
}

// The digits of the first "max-age=<digits>" (ASCII digits, case-sensitive) in the text.
std::optional<std::string> maxAgeDigits(const std::string& cacheControl) {
  constexpr std::string_view kKey = "max-age=";
  for (auto at = cacheControl.find(kKey); at != std::string::npos;
       at = cacheControl.find(kKey, at + 1)) {
    auto begin = at + kKey.size();
    auto end = begin;
    while (end < cacheControl.size() && cacheControl[end] >= '0' && cacheControl[end] <= '9') ++end;
    if (end > begin) return cacheControl.substr(begin, end - begin);
  }
  return std::nullopt;
}

}  // namespace

const char* CHConfigManager::description(ConfigError error) {
  switch (error) {
    case ConfigError::retryMaxLimit:
      return "重试次数达到最大值";
    case ConfigError::cacheIsNil:
      return "缓存不存在";
    case ConfigError::infoPlistConfigError:
      return "info.plist参数错误，请检查参数配置和发布配置";
    case ConfigError::signatureError:
      return "签名错误";
    case ConfigError::initFailed:
      break;
  }
  return "初始化失败";
}

CHConfigManager::CHConfigManager()
    : logger(VeskLogger::defaultLogger()), self_(std::make_shared<CHConfigManager*>(this)) {}

CHConfigManager::~CHConfigManager() {
  if (retryTimer_) VeskPlatform::MainQueue::shared().cancel(*retryTimer_);
}

std::int64_t CHConfigManager::now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      VeskPlatform::Clock::current()->wallNow().time_since_epoch())
                      .count();
  constexpr std::int64_t kHalf = 500000;
  // Integer division truncates toward zero, so adding half away from zero rounds halves outward.
  return (ns >= 0 ? ns + kHalf : ns - kHalf) / 1000000;
}

namespace {

// The cache file's path after making its folder (0700 when made), once per process and folder.
// `tighten` also brings an existing folder back to 0700 (once); writes ask for it, reads (the
// start-up's hot path) do not.
std::optional<std::string> cacheFilePath(bool tighten) {
  const std::string folder =
      VeskPlatform::FileIO::joinPath(VeskPlatform::AppContainer::cachesDirectory(), sdkDomain);
  if (!VeskPlatform::FileIO::makeDirectoriesOnce(folder, 0700, tighten)) return std::nullopt;
  return VeskPlatform::FileIO::joinPath(folder, cacheConfigFileName);
}

}  // namespace

std::optional<std::string> CHConfigManager::cacheFileURL() { return cacheFilePath(false); }

bool CHConfigManager::isCacheExpired(const CHConfigModel& config) {
  return config.cacheExpiredTime < now() || config.cacheControl == "no-cache";
}

std::int64_t CHConfigManager::cacheExpiredTime(const CHConfigModel& config) {
  if (!config.cacheControl) return 0;
  auto digits = maxAgeDigits(*config.cacheControl);
  if (!digits) return 0;
  auto seconds = decimalInteger(*digits);
  if (!seconds) return 0;
  const std::int64_t at = now();
  // A max-age beyond what a millisecond time can hold means "cache for as long as possible".
  if (*seconds > kInt64Max / 1000) return kInt64Max;
  const std::int64_t ms = *seconds * 1000;
  if (at > 0 && ms > kInt64Max - at) return kInt64Max;
  return ms + at;
}

std::optional<CHConfigModel> CHConfigManager::makeConfigModel(const GetConfigResponse& response,
                                                              const std::string& appId,
                                                              const std::string& planId,
                                                              const std::string& appKey,
                                                              const std::string& appVersion) {
  if (!response.result) return std::nullopt;
  const auto& channel = response.result->channelConfig;
  const auto& app = response.result->appConfig;

  CHConfigModel config;
  config.veskAppId = appId;
  config.veskPlanId = planId;
  config.veskSecretKey = appKey;
  config.clientVersion = appVersion;
  config.cacheControl = response.cacheControl;
  config.lastModified = response.lastModified;
  config.cacheExpiredTime = cacheExpiredTime(config);

  config.passportUrl = textOrEmpty(channel.passportUrl);
  config.passportAppId = textOrEmpty(channel.passportAppId);
  config.passportAppKey = textOrEmpty(channel.passportAppKey);
  config.switchAccountDisplayTime = integerOr(channel.switchAccountDisplayTime, 0);
  config.enableBindPhone = onUnlessFalse(channel.enableBindPhone);
  config.enableEmailRegister = offUnlessTrue(channel.enableEmailRegister);
  config.enableOneClickLogin = onUnlessFalse(channel.enableOneClickLogin);
  config.enableAppleLogin = onUnlessFalse(channel.enableAppleLogin);
  config.enableFastLogin = onUnlessFalse(channel.enableFastLogin);
  config.enableAgreementAlert = onUnlessFalse(channel.enableAgreementAlert);
  config.enableDebugMode = offUnlessTrue(channel.enableDebugMode);
  config.privacyPolicy = textOrEmpty(channel.privacyPolicy);
  config.serviceAgreement = textOrEmpty(channel.serviceAgreement);
  config.deviceOrientation = textOrEmpty(channel.deviceOrientation);
  config.shanyanAppId = textOrEmpty(channel.shanyanAppId);

  config.sentryEnabled = onUnlessFalse(app.sentryEnabled);
  config.sentryDsn = textOrEmpty(app.sentryDsn);
  config.sentryDebugMode = onUnlessFalse(app.sentryDebugMode);
  config.sentryAppHangTimeoutSeconds = integerOr(app.sentryAppHangTimeoutSeconds, 0);
  config.sentryOomTrackingEnabled = offUnlessTrue(app.sentryOomTrackingEnabled);
  config.sentryAppHangTrackingEnabled = offUnlessTrue(app.sentryAppHangTrackingEnabled);
  config.sentryAutoPerformanceTrackingEnabled =
      offUnlessTrue(app.sentryAutoPerformanceTrackingEnabled);
  config.douyinUopEnabled = onUnlessFalse(app.douyinUopEnabled);
  config.douyinUopAppId = textOrEmpty(app.douyinUopAppId);
  config.douyinUopAppName = textOrEmpty(app.douyinUopAppName);

  config.reyunAppKey = textOrEmpty(channel.reyunAppKey);
  config.reyunChannelId = textOrEmpty(channel.reyunChannelId);
  config.reyunPaySuccessReport = onUnlessFalse(channel.reyunPaySuccessReport);
  config.thinkingGameAppId = textOrEmpty(channel.thinkingGameAppId);
  config.thinkingSdkAppId = textOrEmpty(channel.thinkingSdkAppId);
  config.thinkingServerUrl = textOrEmpty(channel.thinkingServerUrl);
  config.toastEnabled = onUnlessFalse(channel.toastEnabled);
  config.toastDurationSeconds = integerOr(channel.toastDurationSeconds, 2);
  config.logCollectEnabled = onUnlessFalse(channel.logCollectEnabled);
  config.logFileEnabled = onUnlessFalse(channel.logFileEnabled);
  config.storeKit2Enabled = onUnlessFalse(channel.storeKit2Enabled);
  config.bdaSignalEnabled = onUnlessFalse(app.bdaSignalEnabled);
  config.solarEngineAppKey = textOrEmpty(channel.solarEngineAppKey);
  config.solarEngineEnabled = onUnlessFalse(channel.solarEngineEnabled);
  config.solarEnginePaySuccessReport = onUnlessFalse(channel.solarEnginePaySuccessReport);
  return config;
}

std::optional<CHConfigModel> CHConfigManager::readCache() const {
  const auto path = cacheFileURL();
  return path ? readCacheAt(*path) : std::nullopt;
}

std::optional<CHConfigModel> CHConfigManager::readCacheAt(const std::string& path) const {
  auto bytes = VeskPlatform::FileIO::readFile(path);
  if (!bytes) return std::nullopt;
  auto json = VeskPlatform::JSONText::parse(*bytes);
  if (json.is_discarded()) return std::nullopt;
  // A record fetched from another configuration server (a game moved from a test server to
  // production) is not this server's configuration; a file from before the address was kept
  // names none and is not used either.
  const auto server = json.is_object() ? json.find(kCacheServerMember) : json.end();
  if (server == json.end() || !server->is_string() ||
      server->get_ref<const std::string&>() != InfoPlist::serverUrl()) {
    return std::nullopt;
  }
  auto config = CHConfigModel::fromJSON(json);
  if (!config) return std::nullopt;
  if (config->veskAppId != InfoPlist::appId() || config->veskSecretKey != InfoPlist::appKey() ||
      config->veskPlanId != InfoPlist::planId()) {
    return std::nullopt;
  }
  return config;
}

bool CHConfigManager::saveCache(const CHConfigModel& config) {
  auto path = cacheFilePath(true);
  if (!path) return false;
  // The record with the address of the server it came from: every save follows a fetch (or a
  // read of the cache, which matched the address) under the current settings.
  nlohmann::json object = config.toJSON();
  object[kCacheServerMember] = InfoPlist::serverUrl();
  const std::string bytes = VeskPlatform::JSONText::dump(object);
  if (!VeskPlatform::FileIO::writeFileAtomically(*path, bytes, 0600)) return false;
  VeskAPI::info(logger, "缓存成功");
  return true;
}

void CHConfigManager::finish(ConfigResult result) {
  Completion done = std::move(completion);
  completion = nullptr;
  if (done) done(std::move(result));
}

void CHConfigManager::prepareRequest() {
  // Tokens and purchases go to this address once the configuration is in: a plain-http address
  // of another device is a setting to fix, not one to use (or to take a cached record for).
  if (!InfoPlist::serverUrlAccepted()) {
    finish({std::nullopt, ConfigError::infoPlistConfigError});
    return;
  }
  // Temporary copies of a write that a kill interrupted are removed once per process; every
  // write of the file happens on this thread, so none is in progress.
  const auto path = cacheFileURL();
  if (path) VeskPlatform::FileIO::removeStaleTemporaryCopiesOnce(*path);
  auto cached = path ? readCacheAt(*path) : std::nullopt;
  if (!cached) {
    VeskAPI::warning(logger, "缓存不存在");
    requestConfig(std::nullopt, 1);
    return;
  }
  if (isCacheExpired(*cached)) {
    VeskAPI::warning(logger, "缓存为 no-cache 或已过期");
    requestConfig(cached->lastModified, 1);
    return;
  }
  const std::int64_t remaining = (cached->cacheExpiredTime - now()) / 1000;
  VeskAPI::info(logger, std::to_string(remaining) + "秒后缓存将过期");
  VeskAPI::info(logger, "从缓存中加载config");
  finish({std::move(cached), std::nullopt});
}

void CHConfigManager::requestConfig(std::optional<std::string> lastModified, int retryCount) {
  const std::string planId = InfoPlist::planId();
  VeskAPI::info(logger, "开始请求config",
                {{"appId", InfoPlist::appId()},
                 {"planId", planId},
                 {"clientVersion", InfoPlist::appVersion()}});
  if (!decimalInteger(planId)) {
    // No request can be built from this bundle; retrying would not change that.
    VeskAPI::error(logger, "DaduDIDPlanId is not a decimal integer");
    finish({std::nullopt, ConfigError::infoPlistConfigError});
    return;
  }
  std::weak_ptr<CHConfigManager*> weak = self_;
  API::getConfig(lastModified, [weak, lastModified, retryCount](Result<GetConfigResponse> reply) {
    auto self = weak.lock();
    if (!self) return;
    CHConfigManager& manager = **self;
    if (!reply.ok()) {
      VeskAPI::info(manager.logger, "获取配置失败");
      manager.retry(lastModified, retryCount);
      return;
    }
    const GetConfigResponse& response = *reply.value;
    if (response.succeeded()) {
      VeskAPI::info(manager.logger, "获取配置成功");
      manager.responseHandler(response);
      return;
    }
    if (response.reason) VeskHUD::toast(*response.reason);
    VeskAPI::warning(
        manager.logger, "获取配置失败",
        {{"code", textOrEmpty(response.code)}, {"reason", textOrEmpty(response.reason)}});
    manager.finish({std::nullopt, configError(response.errorCode())});
  });
}

void CHConfigManager::responseHandler(const GetConfigResponse& response) {
  VeskAPI::info(logger, "解析Response",
                {{"response-code", response.statusCode ? std::to_string(*response.statusCode) : ""},
                 {"cache-control", textOrEmpty(response.cacheControl)},
                 {"last-modified", textOrEmpty(response.lastModified)}});
  if (response.configNotChanged()) {
    auto cached = readCache();
    if (!cached) {
      VeskAPI::warning(logger, "获取配置参数失败，本地缓存不存在", {{"status-code", 304}});
      finish({std::nullopt, ConfigError::cacheIsNil});
      return;
    }
    VeskAPI::warning(logger, "配置未修改");
    cached->cacheControl = response.cacheControl;
    cached->lastModified = response.lastModified;
    cached->cacheExpiredTime = cacheExpiredTime(*cached);
    saveCache(*cached);  // a failed write only costs a fetch at the next start
    finish({std::move(cached), std::nullopt});
    return;
  }

  VeskAPI::info(logger, "配置已修改");
  auto config = makeConfigModel(response, InfoPlist::appId(), InfoPlist::planId(),
                                InfoPlist::appKey(), InfoPlist::appVersion());
  if (!config) {
    // "code" "0" without any configuration: nothing to start with.
    VeskAPI::warning(
        logger, "获取配置失败",
        {{"code", textOrEmpty(response.code)}, {"reason", textOrEmpty(response.reason)}});
    finish({std::nullopt, ConfigError::initFailed});
    return;
  }
  if (config->cacheControl != "no-cache") saveCache(*config);
  finish({std::move(config), std::nullopt});
}

void CHConfigManager::retry(std::optional<std::string> lastModified, int retryCount) {
  if (retryCount > kMaxRetryCount) {
    retryFailed();
    return;
  }
  const std::int64_t delaySeconds = std::int64_t{1} << retryCount;
  char text[64];
  std::snprintf(text, sizeof text, "%.1f秒后开始第%d次重试", static_cast<double>(delaySeconds),
                retryCount);
  VeskAPI::info(logger, text);
  std::weak_ptr<CHConfigManager*> weak = self_;
  retryTimer_ = VeskPlatform::MainQueue::shared().asyncAfter(
      std::chrono::seconds(delaySeconds),
      [weak, lastModified = std::move(lastModified), retryCount] {
        auto self = weak.lock();
        if (!self) return;
        (*self)->retryTimer_.reset();
        (*self)->requestConfig(lastModified, retryCount + (*self)->retryStep);
      });
}

void CHConfigManager::retryFailed() {
  auto cached = readCache();
  if (!cached) {
    finish({std::nullopt, ConfigError::retryMaxLimit});
    return;
  }
  VeskAPI::info(logger, "重试失败，从cache中初始化");
  finish({std::move(cached), std::nullopt});
}

}  // namespace VeskAPI
