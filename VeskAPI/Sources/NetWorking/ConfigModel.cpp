#include "VeskAPI/ConfigModel.h"

#include "China/CHConfigModel.h"
#include "Support/InfoPlist.h"
#include "VeskAPI/Constants.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/Version.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/JSONText.h"
#include "platform/foundation/ServerAddress.h"

namespace VeskAPI {

namespace {

using nlohmann::json;

std::optional<std::string> textMember(const json& project, const char* key) {
  auto it = project.find(key);
  if (it == project.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The configuration file writes its switches as the texts "true" and "false"; anything else,
// a JSON Boolean included, gives the fallback.
bool flagMember(const json& project, const char* key, bool fallback) {
  auto text = textMember(project, key);
  if (text == "true") return true;
  if (text == "false") return false;
  return fallback;
}

// "sdk_env" is a text holding a JSON object whose "sdkserver" is the Passport address.
std::string passportServer(const json& project) {
  auto env = textMember(project, "sdk_env");
  if (!env) return "";
  auto parsed = VeskPlatform::JSONText::parse(*env);
  if (!parsed.is_object()) return "";
  return textMember(parsed, "sdkserver").value_or("");
}

// The error line of a server address that the rule refuses: it names the setting (`key` and where
// it comes from), never the address, which may carry a query.
void logRefused(const std::string& key) {
  error(VeskLogger::defaultLogger(),
        key +
            " refused: the SDK's server must be https (plain http only to this device's "
            "loopback address)");
}

// The SDK servers a file names must take tokens and purchases safely: an empty address is left
// to fail its requests, any other must be https, or plain http to this device.
// "sdk_host_domain" is a prefix: requests append their path to it as it is ("uout/...", "pay/..."),
// so it is judged with a path joined too. "http://localhost" passes alone but sends to the host
// "localhostuout"; an address ending in "/" (or any https one) keeps its rule when joined.
bool serversAccepted(const json& project) {
  const std::string sdkServer = textMember(project, "sdk_host_domain").value_or("");
  const std::pair<const char*, std::string> servers[] = {
      {"sdk_host_domain", sdkServer},
      {"sdk_host_domain", sdkServer.empty() ? sdkServer : sdkServer + "uout/"},
      {"sdk_env", passportServer(project)},
  };
  for (const auto& [key, address] : servers) {
    if (address.empty() || VeskPlatform::ServerAddress::isAccepted(address)) continue;
    logRefused(std::string(key) + " of dadudid_config.json");
    return false;
  }
  return true;
}

// A server address to keep in the record: the address when the rule takes it, else the empty text
// (so everything that reads it fails as it does when the setting is missing), with one error line
// naming `key`. An empty address stays empty without a line.
std::string acceptedOrEmpty(const std::string& address, const std::string& key) {
  if (address.empty() || VeskPlatform::ServerAddress::isAccepted(address)) return address;
  logRefused(key);
  return "";
}

}  // namespace

ConfigModel::ConfigModel(const json& configFile, bool* loaded) {
  bool ok = loadConfig(configFile);
  if (loaded) *loaded = ok;
}

bool ConfigModel::loadConfig(const json& configFile) {
  if (!configFile.is_object()) return false;
  auto found = configFile.find("project");
  if (found == configFile.end() || !found->is_object()) {
    error(VeskLogger::defaultLogger(),
          std::string(kConfigFileName) + " cannot be used: no \"project\" object");
    return false;
  }
  const json& project = *found;
  if (!serversAccepted(project)) return false;

  struct TextField {
    const char* key;
    std::string ConfigModel::*field;
    const char* fallback;
  };
  const TextField texts[] = {
      {"AppID", &ConfigModel::AppID, ""},
      {"sdk_plan_id", &ConfigModel::sdk_plan_id, ""},
      {"sdk_channel_id", &ConfigModel::sdk_channel_id, ""},
      {"sdk_channel_name", &ConfigModel::sdk_channel_name, ""},
      {"appKey", &ConfigModel::appKey, ""},
      {"sdk_orientation", &ConfigModel::sdk_orientation, "1"},
      {"package_name", &ConfigModel::package_name, ""},
      {"ZtBuildNumber", &ConfigModel::ZtBuildNumber, ""},
      {"sdk_host_domain", &ConfigModel::sdk_host_domain, ""},
      {"sdk_app_id", &ConfigModel::sdk_app_id, ""},
      {"sdk_app_key", &ConfigModel::sdk_app_key, ""},
      {"p_thinking_app_id", &ConfigModel::p_thinking_app_id, ""},
      {"p_vesk_thinking_app_id", &ConfigModel::p_vesk_thinking_app_id, ""},
      {"p_thinking_server_url", &ConfigModel::p_thinking_server_url, ""},
      {"p_naver_client_id", &ConfigModel::p_naver_client_id, ""},
      {"p_naver_client_secret", &ConfigModel::p_naver_client_secret, ""},
      {"p_naver_client_app_name", &ConfigModel::p_naver_client_app_name, ""},
      {"lineAppChannelId", &ConfigModel::lineAppChannelId, ""},
      {"p_reyun_appkey", &ConfigModel::p_reyun_appkey, ""},
      {"oneClickAppID", &ConfigModel::oneClickAppID, ""},
  };
  for (const auto& t : texts) this->*t.field = textMember(project, t.key).value_or(t.fallback);

  privacy_policy = textMember(project, "privacy_policy");
  service_agreement = textMember(project, "service_agreement");
  display_time = textMember(project, "display_time");
  p_reyun_channelId = textMember(project, "p_reyun_channelId");

  sdkserver = passportServer(project);

  enable_email_register = flagMember(project, "enable_email_register", true);
  enable_bind_phone = flagMember(project, "enable_bind_phone", false);
  hide_fast_login = flagMember(project, "hide_fast_login", false);
  hide_apple_login = flagMember(project, "hide_apple_login", false);
  p_reyun_paySuccessReport = flagMember(project, "p_reyun_paySuccessReport", true);
  forbidOneClickLogin = flagMember(project, "forbidOneClickLogin", false);
  // enableDebugMode, solarEngineAppKey, solarEngineEnabled and enableAgreementAlert are not in
  // the file; they keep their values.
  return true;
}

ConfigModel::ConfigModel(const CHConfigModel& config) {
  AppID = config.passportAppId;
  sdk_plan_id = config.veskPlanId;
  // The China build always reports its own channel, whatever the server sends.
  sdk_channel_id = Version::channelName;
  sdk_channel_name = Version::channelName;
  // The remote configuration names the Passport server: it passes the rule, or the record holds
  // none and every Passport call fails as for a configuration that names none. (The analytics
  // server is checked where the analytics start, for both flavours.)
  sdkserver =
      acceptedOrEmpty(config.passportUrl, "passport_host_domain of the remote configuration");
  appKey = config.passportAppKey;
  package_name = VeskPlatform::Bundle::main()->bundleIdentifier().value_or("");
  ZtBuildNumber = Util::appVersion();
  sdk_host_domain = InfoPlist::serverUrl();
  sdk_app_id = config.veskAppId;
  sdk_app_key = config.veskSecretKey;
  p_thinking_app_id = config.thinkingGameAppId;
  p_vesk_thinking_app_id = config.thinkingSdkAppId;
  p_thinking_server_url = config.thinkingServerUrl;
  sdk_orientation = config.deviceOrientation;
  enable_email_register = config.enableEmailRegister;
  enable_bind_phone = config.enableBindPhone;
  hide_fast_login = !config.enableFastLogin;
  hide_apple_login = !config.enableAppleLogin;
  enableAgreementAlert = config.enableAgreementAlert;
  privacy_policy = config.privacyPolicy;
  service_agreement = config.serviceAgreement;
  display_time = std::to_string(config.switchAccountDisplayTime);
  p_reyun_appkey = config.reyunAppKey;
  p_reyun_channelId = config.reyunChannelId;
  p_reyun_paySuccessReport = config.reyunPaySuccessReport;
  forbidOneClickLogin = !config.enableOneClickLogin;
  oneClickAppID = config.shanyanAppId;
  enableDebugMode = config.enableDebugMode;
  solarEngineAppKey = config.solarEngineAppKey;
  solarEngineEnabled = config.solarEngineEnabled;
}

}  // namespace VeskAPI
