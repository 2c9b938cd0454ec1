// The configuration server: GET config/<appId>, signed with the MD5 request signature.
#include "EmulatorImpl.h"

namespace VeskEmulator {

namespace {

// All eight must be present and non-empty. They are checked in this order, so a request lacking
// several is told of the first one only. The later params[...] lookups rely on this check, since
// reading an absent key of a const JSON object is undefined.
const char* const kQueryKeys[] = {
    "app_id",          "plan_id",     "channel_id",  "channel_version",
    "device_platform", "sdk_version", "app_version", "sign"};

// Every served value is a text: switches "true"/"false", numbers in decimal.
nlohmann::json channelConfigFor(const AppSettings& app, const std::string& base,
                                const std::string& passportUrl) {
  // The page and analytics addresses are joined to base without a separator, so base must end in a
  // slash, as baseUrl() does. With appId "1001" the derived ids become "emu-oneclick-1001",
  // "emu-game-1001" and "emu-sdk-1001".
  nlohmann::json config = {
      {"passport_host_domain", passportUrl},
      {"channel_app_id", app.passportAppId},
      {"passport_app_key", app.passportAppKey},
      {"switch_account_display_time", "3"},
      {"enable_bind_phone", "true"},
      {"enable_email_register", "true"},
      {"enable_one_click_login", "false"},
      {"enable_apple_login", "true"},
      {"enable_fast_login", "true"},
      {"enable_agreement_alert", "true"},
      {"enable_debug_mode", "false"},
      {"privacy_policy", base + "pages/privacy-policy"},
      {"service_agreement", base + "pages/service-agreement"},
      {"device_orientation", "0"},
      {"shanyan_app_id", "emu-oneclick-" + app.appId},
      {"reyun_app_key", ""},
      {"reyun_channel_id", ""},
      {"reyun_pay_success_report", "false"},
      {"thinking_game_app_id", "emu-game-" + app.appId},
      {"thinking_sdk_app_id", "emu-sdk-" + app.appId},
      {"thinking_server_url", base + "analytics"},
      {"toast_enabled", "true"},
      {"toast_duration_seconds", "2"},
      {"log_collection_enabled", "true"},
      {"log_file_enabled", "true"},
      {"enable_storekit2", "false"},
      {"solar_engine_app_key", ""},
      {"solar_engine_enabled", "false"},
      {"solar_engine_pay_success_report", "false"},
  };
  // Merges at the top level only: {"enable_bind_phone": "false"} replaces that default, keeps the
  // others, and an unknown key is added. update() throws on a value that is not an object, so such
  // a value leaves the defaults alone.
  if (app.channelConfig.is_object()) config.update(app.channelConfig);
  return config;
}

nlohmann::json appConfigFor(const AppSettings& app) {
  nlohmann::json config = {
      {"sentry_enabled", "false"},
      {"sentry_dsn", ""},
      {"sentry_debug_mode", "false"},
      {"sentry_app_hang_timeout_seconds", "2"},
      {"sentry_oom_tracking_enabled", "false"},
      {"sentry_app_hang_tracking_enabled", "false"},
      {"sentry_auto_performance_tracking_enabled", "false"},
      {"douyin_uop_enabled", "false"},
      {"douyin_uop_app_id", ""},
      {"douyin_uop_app_name", ""},
      {"bda_enabled", "false"},
  };
  if (app.appConfig.is_object()) config.update(app.appConfig);
  return config;
}

// Leaves the HTTP status untouched, so the client learns of the failure from the code in the body.
Reply failure(const std::string& code, const std::string& reason) {
  Reply reply;
  reply.body = nlohmann::json{{"code", code}, {"reason", reason}};
  reply.rejection = reason;
  return reply;
}

}  // namespace

// The order of the checks decides the answer: a request with both a wrong plan_id and a bad sign
// gets "-251", not "-1".
Reply Emulator::Impl::handleConfig(const httplib::Request& request, const std::string& appId,
                                   const nlohmann::json& params) {
  for (const char* key : kQueryKeys) {
    if (!params.contains(key) || params[key].get<std::string>().empty())
      return failure("-251", std::string("missing parameter ") + key);
  }
  if (params["app_id"] != appId) return failure("-251", "app_id does not match the address");
  auto app = apps.find(appId);
  if (app == apps.end()) return failure("-253", "unknown app");
  if (params["plan_id"] != app->second.planId) return failure("-251", "unknown plan_id");

  // The digest is recomputed from the parameters as received, so changing a signed value after
  // signing makes the comparison fail.
  const std::string expected = Crypto::md5Hex(Crypto::serialStr(params) + "&" + secret);
  if (!Crypto::constantTimeEquals(expected, params["sign"].get<std::string>()))
    return failure("-1", "signature error");

  Reply reply;
  reply.headers = {{"Last-Modified", app->second.lastModified},
                   {"Cache-Control", app->second.cacheControl}};
  // Compares the header as text, not as a date, so even a later date gets the full reply. An app
  // replaced with new settings needs a new lastModified, or clients holding the old one keep
  // getting 304.
  if (request.has_header("If-Modified-Since") &&
      request.get_header_value("If-Modified-Since") == app->second.lastModified) {
    reply.status = 304;
    return reply;
  }
  // Both addresses are taken at request time, so they carry the port in use.
  reply.body =
      nlohmann::json{{"code", "0"},
                     {"reason", ""},
                     {"result",
                      {{"channelConfig", channelConfigFor(app->second, baseUrl(), passportUrl())},
                       {"appConfig", appConfigFor(app->second)}}}};
  return reply;
}

}  // namespace VeskEmulator
