#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace VeskAPI {

// The China flavour's configuration as one value: the remote configuration from the configuration
// server, the app-bundle settings that identify the app, and the caching data of the reply that
// produced it. Built by the remote configuration manager (from a reply or from its cache file) and
// handed to the China start-up. Its JSON form is the cache file's content; every member is named
// after its field.
struct CHConfigModel {
  std::string veskAppId;                    // "DaduDIDAppId" at fetch time
  std::string veskPlanId;                   // "DaduDIDPlanId"
  std::string veskSecretKey;                // "DaduDIDAppKey"
  std::string clientVersion;                // the app's short version at fetch time
  std::optional<std::string> cacheControl;  // "Cache-Control" of the reply
  std::optional<std::string>
      lastModified;  // "Last-Modified" of the reply, sent back as "If-Modified-Since"
  std::int64_t cacheExpiredTime = 0;  // ms since 1970 UTC until which the cache may serve; 0: never
  std::string passportUrl;
  std::string passportAppId;
  std::string passportAppKey;
  std::int64_t switchAccountDisplayTime = 0;  // seconds
  bool enableBindPhone = false;
  bool enableEmailRegister = false;
  bool enableOneClickLogin = false;
  bool enableAppleLogin = false;
  bool enableFastLogin = false;
  bool enableAgreementAlert = false;
  bool enableDebugMode = false;
  std::string privacyPolicy;
  std::string serviceAgreement;
  std::string deviceOrientation;
  std::string shanyanAppId;
  bool sentryEnabled = false;
  std::string sentryDsn;
  bool sentryDebugMode = false;
  std::int64_t sentryAppHangTimeoutSeconds = 0;
  bool sentryOomTrackingEnabled = false;
  bool sentryAppHangTrackingEnabled = false;
  bool sentryAutoPerformanceTrackingEnabled = false;
  bool douyinUopEnabled = false;
  std::string douyinUopAppId;
  std::string douyinUopAppName;
  std::string reyunAppKey;
  std::string reyunChannelId;
  bool reyunPaySuccessReport = false;
  std::string thinkingGameAppId;
  std::string thinkingSdkAppId;
  std::string thinkingServerUrl;
  bool toastEnabled = false;
  std::int64_t toastDurationSeconds = 0;
  bool logCollectEnabled = false;
  bool logFileEnabled = false;
  bool storeKit2Enabled = false;
  bool bdaSignalEnabled = false;
  std::string solarEngineAppKey;
  bool solarEngineEnabled = false;
  bool solarEnginePaySuccessReport = false;

  // Strict decoding: every member but "cacheControl" and "lastModified" must be present with its
  // exact JSON type (a Boolean as true/false, an integer without fraction, a text as a string);
  // those two may be missing or null. Other members are ignored. Nothing on any mismatch.
  static std::optional<CHConfigModel> fromJSON(const nlohmann::json& json);
  // One member per field; absent optionals are left out.
  nlohmann::json toJSON() const;
};

}  // namespace VeskAPI
