#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace VeskAPI {

// The configuration server's reply: the decoded body plus the HTTP facts the manager needs.
// Every configuration value travels as a text (switches as "true"/"false", numbers as decimal
// texts); the manager converts them.
struct GetConfigResponse {
  enum class ErrorCode {
    invalidParamError,  // "-251"
    internalError,      // "-252"
    basisDataError,     // "-253"
    signatureError,     // "-1"
    unknownError,       // "unknownError", and any code not listed
  };
  static const char* rawValue(ErrorCode code);

  struct Result {
    struct ChannelConfig {
      std::optional<std::string> passportUrl;                  // "passport_host_domain"
      std::optional<std::string> passportAppId;                // "channel_app_id"
      std::optional<std::string> passportAppKey;               // "passport_app_key"
      std::optional<std::string> switchAccountDisplayTime;     // "switch_account_display_time"
      std::optional<std::string> enableBindPhone;              // "enable_bind_phone"
      std::optional<std::string> enableEmailRegister;          // "enable_email_register"
      std::optional<std::string> enableOneClickLogin;          // "enable_one_click_login"
      std::optional<std::string> enableAppleLogin;             // "enable_apple_login"
      std::optional<std::string> enableFastLogin;              // "enable_fast_login"
      std::optional<std::string> enableAgreementAlert;         // "enable_agreement_alert"
      std::optional<std::string> enableDebugMode;              // "enable_debug_mode"
      std::optional<std::string> privacyPolicy;                // "privacy_policy"
      std::optional<std::string> serviceAgreement;             // "service_agreement"
      std::optional<std::string> deviceOrientation;            // "device_orientation"
      std::optional<std::string> shanyanAppId;                 // "shanyan_app_id"
      std::optional<std::string> reyunAppKey;                  // "reyun_app_key"
      std::optional<std::string> reyunChannelId;               // "reyun_channel_id"
      std::optional<std::string> reyunPaySuccessReport;        // "reyun_pay_success_report"
      std::optional<std::string> thinkingGameAppId;            // "thinking_game_app_id"
      std::optional<std::string> thinkingSdkAppId;             // "thinking_sdk_app_id"
      std::optional<std::string> thinkingServerUrl;            // "thinking_server_url"
      std::optional<std::string> toastEnabled;                 // "toast_enabled"
      std::optional<std::string> toastDurationSeconds;         // "toast_duration_seconds"
      std::optional<std::string> logCollectEnabled;            // "log_collection_enabled"
      std::optional<std::string> logFileEnabled;               // "log_file_enabled"
      std::optional<std::string> storeKit2Enabled;             // "enable_storekit2"
      std::optional<std::string> solarEngineAppKey;            // "solar_engine_app_key"
      std::optional<std::string> solarEngineEnabled;           // "solar_engine_enabled"
      std::optional<std::string> solarEnginePaySuccessReport;  // "solar_engine_pay_success_report"
    };
    struct AppConfig {
      std::optional<std::string> sentryEnabled;                         // "sentry_enabled"
      std::optional<std::string> sentryDsn;                             // "sentry_dsn"
      std::optional<std::string> sentryDebugMode;                       // "sentry_debug_mode"
      std::optional<std::string> sentryAppHangTimeoutSeconds;           // "sentry_app_hang_..."
      std::optional<std::string> sentryOomTrackingEnabled;              // "sentry_oom_..."
      std::optional<std::string> sentryAppHangTrackingEnabled;          // "sentry_app_hang_..."
      std::optional<std::string> sentryAutoPerformanceTrackingEnabled;  // "sentry_auto_..."
      std::optional<std::string> douyinUopEnabled;                      // "douyin_uop_enabled"
      std::optional<std::string> douyinUopAppId;                        // "douyin_uop_app_id"
      std::optional<std::string> douyinUopAppName;                      // "douyin_uop_app_name"
      std::optional<std::string> bdaSignalEnabled;                      // "bda_enabled"
    };
    ChannelConfig channelConfig;  // "channelConfig"
    AppConfig appConfig;          // "appConfig"
  };

  std::optional<std::string> code;  // "0" is success
  std::optional<std::string> reason;
  std::optional<Result> result;
  std::optional<std::string> lastModified;  // reply header "Last-Modified"
  std::optional<std::string> cacheControl;  // reply header "Cache-Control"
  std::optional<int> statusCode;            // HTTP status

  GetConfigResponse() = default;
  // The record of a 304 reply: no body members.
  GetConfigResponse(std::optional<std::string> lastModified,
                    std::optional<std::string> cacheControl, std::optional<int> statusCode);

  // Decodes the reply body. The top level must be an object; "code", "reason" and every
  // configuration value must be a string, null or missing; a present "result" must hold both
  // "channelConfig" and "appConfig" as objects. Other members are ignored. Nothing otherwise, with
  // the reason in `why` when given.
  static std::optional<GetConfigResponse> decode(const nlohmann::json& body,
                                                 std::string* why = nullptr);

  // "code" exactly "0", or a 304 reply.
  bool succeeded() const;
  bool configNotChanged() const { return statusCode == 304; }
  ErrorCode errorCode() const;
};

}  // namespace VeskAPI
