#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

struct CHConfigModel;

// The process-wide configuration record: server addresses and keys, app, plan and channel ids,
// login and registration switches, agreement pages, analytics ids and login-module settings.
// Global flavour: filled from the "project" object of the bundle's configuration file.
// China flavour: built from the remote configuration plus the app-bundle settings.
class ConfigModel {
 public:
  std::string AppID;
  std::string sdk_plan_id;
  std::string sdk_channel_id;
  std::string sdk_channel_name;
  std::string sdkserver;
  std::string appKey;
  std::string sdk_orientation = "1";
  std::string package_name;
  std::string ZtBuildNumber;
  std::string sdk_host_domain;
  bool enable_email_register = false;
  bool enable_bind_phone = true;
  bool hide_fast_login = false;
  bool hide_apple_login = false;
  bool enableDebugMode = false;
  std::string sdk_app_id;
  std::string sdk_app_key;
  std::optional<std::string> privacy_policy;
  std::optional<std::string> service_agreement;
  std::optional<std::string> display_time;
  std::string p_thinking_app_id;
  std::string p_vesk_thinking_app_id;
  std::string p_thinking_server_url;
  std::string p_naver_client_id;
  std::string p_naver_client_secret;
  std::string p_naver_client_app_name;
  std::string p_reyun_appkey;
  std::optional<std::string> p_reyun_channelId;
  std::optional<bool> p_reyun_paySuccessReport;
  bool forbidOneClickLogin = false;
  std::string oneClickAppID;
  std::string lineAppChannelId;
  std::string solarEngineAppKey;   // internal to the core
  bool solarEngineEnabled = true;  // internal to the core
  std::optional<bool> enableAgreementAlert;

  ConfigModel() = default;
  // init() followed by loadConfig(dict); `loaded` tells whether the file had a usable "project".
  explicit ConfigModel(const nlohmann::json& configFile, bool* loaded = nullptr);
  // Built from the China remote configuration and the app bundle. A Passport server address
  // ("passport_host_domain") that ServerAddress::isAccepted refuses is kept as the empty text, so
  // the Passport calls fail as for a missing one (one error line names the key).
  explicit ConfigModel(const CHConfigModel& config);

  // Fills the record from the configuration file's dictionary. Returns false, changing nothing,
  // when "project" is missing or not an object, or when it names an SDK server ("sdk_host_domain",
  // the "sdkserver" of "sdk_env") that tokens and purchases may not go to: plain http to another
  // device (one error line names the key).
  bool loadConfig(const nlohmann::json& configFile);
};

// The process-wide record, absent until a start-up sets it. Safe to read and replace from any
// thread; a reader keeps the instance it got.
std::shared_ptr<ConfigModel> configModel();
void setConfigModel(std::shared_ptr<ConfigModel> model);

}  // namespace VeskAPI
