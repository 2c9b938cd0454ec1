/*
 * Decodes the configuration server's reply and classifies its outcome. Two tables pair wire keys
 * with record fields, and one generic reader walks them, so a new text setting needs a field and a
 * table row but no new decoding code. Decoding is all or nothing: the first member of a wrong kind
 * ends it, with the reason in `why`. `decode` reads the body alone; the HTTP facts are left for
 * the caller to fill in, and `succeeded` depends on them for a 304.
 */
#include "NetWorking/API/GetConfigResponse.h"

#include <utility>

namespace VeskAPI {

namespace {

using ChannelConfig = GetConfigResponse::Result::ChannelConfig;
using AppConfig = GetConfigResponse::Result::AppConfig;
using Text = std::optional<std::string>;

// One table row: the key to look up and a pointer to the field that receives its text.
template <class Record>
struct TextMember {
  const char* key;
  Text Record::*member;
};

// Key and field names do not always match: "channel_app_id" fills `passportAppId` and
// "log_collection_enabled" fills `logCollectEnabled`. A field without a row here would stay empty
// without any error.
const TextMember<ChannelConfig> kChannelMembers[] = {
    {"passport_host_domain", &ChannelConfig::passportUrl},
    {"channel_app_id", &ChannelConfig::passportAppId},
    {"passport_app_key", &ChannelConfig::passportAppKey},
    {"switch_account_display_time", &ChannelConfig::switchAccountDisplayTime},
    {"enable_bind_phone", &ChannelConfig::enableBindPhone},
    {"enable_email_register", &ChannelConfig::enableEmailRegister},
    {"enable_one_click_login", &ChannelConfig::enableOneClickLogin},
    {"enable_apple_login", &ChannelConfig::enableAppleLogin},
    {"enable_fast_login", &ChannelConfig::enableFastLogin},
    {"enable_agreement_alert", &ChannelConfig::enableAgreementAlert},
    {"enable_debug_mode", &ChannelConfig::enableDebugMode},
    {"privacy_policy", &ChannelConfig::privacyPolicy},
    {"service_agreement", &ChannelConfig::serviceAgreement},
    {"device_orientation", &ChannelConfig::deviceOrientation},
    {"shanyan_app_id", &ChannelConfig::shanyanAppId},
    {"reyun_app_key", &ChannelConfig::reyunAppKey},
    {"reyun_channel_id", &ChannelConfig::reyunChannelId},
    {"reyun_pay_success_report", &ChannelConfig::reyunPaySuccessReport},
    {"thinking_game_app_id", &ChannelConfig::thinkingGameAppId},
    {"thinking_sdk_app_id", &ChannelConfig::thinkingSdkAppId},
    {"thinking_server_url", &ChannelConfig::thinkingServerUrl},
    {"toast_enabled", &ChannelConfig::toastEnabled},
    {"toast_duration_seconds", &ChannelConfig::toastDurationSeconds},
    {"log_collection_enabled", &ChannelConfig::logCollectEnabled},
    {"log_file_enabled", &ChannelConfig::logFileEnabled},
    {"enable_storekit2", &ChannelConfig::storeKit2Enabled},
    {"solar_engine_app_key", &ChannelConfig::solarEngineAppKey},
    {"solar_engine_enabled", &ChannelConfig::solarEngineEnabled},
    {"solar_engine_pay_success_report", &ChannelConfig::solarEnginePaySuccessReport},
};

// Same scheme for the app-wide settings; "bda_enabled" fills `bdaSignalEnabled`.
const TextMember<AppConfig> kAppMembers[] = {
    {"sentry_enabled", &AppConfig::sentryEnabled},
    {"sentry_dsn", &AppConfig::sentryDsn},
    {"sentry_debug_mode", &AppConfig::sentryDebugMode},
    {"sentry_app_hang_timeout_seconds", &AppConfig::sentryAppHangTimeoutSeconds},
    {"sentry_oom_tracking_enabled", &AppConfig::sentryOomTrackingEnabled},
    {"sentry_app_hang_tracking_enabled", &AppConfig::sentryAppHangTrackingEnabled},
    {"sentry_auto_performance_tracking_enabled", &AppConfig::sentryAutoPerformanceTrackingEnabled},
    {"douyin_uop_enabled", &AppConfig::douyinUopEnabled},
    {"douyin_uop_app_id", &AppConfig::douyinUopAppId},
    {"douyin_uop_app_name", &AppConfig::douyinUopAppName},
    {"bda_enabled", &AppConfig::bdaSignalEnabled},
};

// An optional text member: missing or null is absent, a string its text, anything else fails.
bool readText(const nlohmann::json& object, const char* key, Text& out, std::string* why) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    // Clears the field, so absent and null both end as no value, while "" stays a present, empty
    // text.
    out.reset();
    return true;
  }
  // No conversion is tried: a JSON true or 5 fails the reply, where "true" or "5" passes.
  if (!it->is_string()) {
    if (why) *why = std::string("\"") + key + "\" is not a text";
    return false;
  }
  out = it->get<std::string>();
  return true;
}

template <class Record, std::size_t N>
bool readRecord(const nlohmann::json& object, const TextMember<Record> (&members)[N], Record& out,
                std::string* why) {
  // The array size N is deduced, so tables can grow freely. Stops at the first bad member, leaving
  // `out` partly filled; `decode` then discards it.
  for (const auto& m : members) {
    if (!readText(object, m.key, out.*(m.member), why)) return false;
  }
  return true;
}

}  // namespace

const char* GetConfigResponse::rawValue(ErrorCode code) {
  // No default case: `unknownError` leaves the switch and takes the text at the end.
  switch (code) {
    case ErrorCode::invalidParamError:
      return "-251";
    case ErrorCode::internalError:
      return "-252";
    case ErrorCode::basisDataError:
      return "-253";
    case ErrorCode::signatureError:
      return "-1";
    case ErrorCode::unknownError:
      break;
  }
  return "unknownError";
}

GetConfigResponse::GetConfigResponse(std::optional<std::string> lastModified,
                                     std::optional<std::string> cacheControl,
                                     std::optional<int> statusCode)
    : lastModified(std::move(lastModified)),
      cacheControl(std::move(cacheControl)),
      statusCode(statusCode) {}

std::optional<GetConfigResponse> GetConfigResponse::decode(const nlohmann::json& body,
                                                           std::string* why) {
  if (!body.is_object()) {
    if (why) *why = "the reply is not a JSON object";
    return std::nullopt;
  }
  // `lastModified`, `cacheControl` and `statusCode` stay empty here.
  GetConfigResponse response;
  if (!readText(body, "code", response.code, why) ||
      !readText(body, "reason", response.reason, why)) {
    return std::nullopt;
  }
  auto result = body.find("result");
  // A reply without a result is still a decoded one: {"code":"-1"} gives a response whose
  // `errorCode` is `signatureError`.
  if (result == body.end() || result->is_null()) return response;
  if (!result->is_object()) {
    if (why) *why = "\"result\" is not an object";
    return std::nullopt;
  }
  auto channel = result->find("channelConfig");
  auto app = result->find("appConfig");
  // Both are required together; a lone "channelConfig" fails, and so does a null in place of
  // either.
  if (channel == result->end() || !channel->is_object() || app == result->end() ||
      !app->is_object()) {
    if (why) *why = "\"result\" needs the objects \"channelConfig\" and \"appConfig\"";
    return std::nullopt;
  }
  // Filled apart from `response` and attached only when both records have been read.
  Result decoded;
  if (!readRecord(*channel, kChannelMembers, decoded.channelConfig, why) ||
      !readRecord(*app, kAppMembers, decoded.appConfig, why)) {
    return std::nullopt;
  }
  response.result = std::move(decoded);
  return response;
}

// An empty optional equals neither value, so a reply with no code and no status has not succeeded.
// The code is compared as text: "00" is not success.
bool GetConfigResponse::succeeded() const { return code == "0" || statusCode == 304; }

GetConfigResponse::ErrorCode GetConfigResponse::errorCode() const {
  if (!code) return ErrorCode::unknownError;
  // Whole texts are compared through `rawValue`, so "-1" cannot match "-251". Success is not
  // singled out: code "0" gives `unknownError`, as does a 304 record without a code, so ask
  // `succeeded` first.
  for (ErrorCode candidate : {ErrorCode::invalidParamError, ErrorCode::internalError,
                              ErrorCode::basisDataError, ErrorCode::signatureError}) {
    if (*code == rawValue(candidate)) return candidate;
  }
  return ErrorCode::unknownError;
}

}  // namespace VeskAPI
