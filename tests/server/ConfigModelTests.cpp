/*
 * Checks how ConfigModel is filled from its two sources, the "project" object of a configuration
 * file and a CHConfigModel, and which fallbacks apply. File data goes through fileWith into the
 * constructor or loadConfig, and a boolean tells whether it was accepted. An accepted load sets
 * the fields that the file covers, using fallbacks for missing or unusable values, while a refused
 * one leaves the model as it was. The last fixture tries server addresses and reads the log to see
 * that a refusal is reported without the address.
 */
#include <map>

#include <gtest/gtest.h>

#include "China/CHConfigModel.h"
#include "VeskAPI/ConfigModel.h"
#include "server/RemoteConfigTestSupport.h"
#include "support/TestApp.h"

using namespace VeskAPI;
using nlohmann::json;

// Supplies the app member, through which the China test writes the bundle information that the
// conversion reads.
class ConfigModelTest : public VeskTesting::AppTest {};

namespace {

// Wraps the fields in the outer object that loadConfig expects; without the "project" key a file
// is refused.
json fileWith(json project) { return {{"project", std::move(project)}}; }

// Several values are the opposite of the file's fallbacks, for example enable_email_register
// "false" against true and sdk_orientation "2" against "1", so a field that was not read cannot
// pass unnoticed. Switches and numbers are texts here, and sdk_env is a text that itself holds
// JSON.
json fullProject() {
  return {{"AppID", "pp-1"},
          {"sdk_plan_id", "7"},
          {"sdk_channel_id", "ch-1"},
          {"sdk_channel_name", "global"},
          {"appKey", "pp-key"},
          {"sdk_orientation", "2"},
          {"package_name", "com.example.game"},
          {"ZtBuildNumber", "1.4.0"},
          {"sdk_host_domain", "https://sdk.example.com/"},
          {"sdk_app_id", "1001"},
          {"sdk_app_key", "k-1001"},
          {"p_thinking_app_id", "td-game"},
          {"p_vesk_thinking_app_id", "td-sdk"},
          {"p_thinking_server_url", "https://td.example.com"},
          {"p_naver_client_id", "nv-id"},
          {"p_naver_client_secret", "nv-secret"},
          {"p_naver_client_app_name", "nv-app"},
          {"lineAppChannelId", "line-1"},
          {"p_reyun_appkey", "ry"},
          {"oneClickAppID", "oc"},
          {"privacy_policy", "https://example.com/privacy"},
          {"service_agreement", "https://example.com/terms"},
          {"display_time", "4"},
          {"p_reyun_channelId", "ry-ch"},
          {"sdk_env", R"({"sdkserver": "https://passport.example.com", "other": 1})"},
          {"enable_email_register", "false"},
          {"enable_bind_phone", "true"},
          {"hide_fast_login", "true"},
          {"hide_apple_login", "true"},
          {"p_reyun_paySuccessReport", "false"},
          {"forbidOneClickLogin", "true"}};
}

}  // namespace

TEST_F(ConfigModelTest, LoadsEveryFieldOfTheProject) {
  // Starts false, so the assertion proves that the constructor reported success.
  bool loaded = false;
  ConfigModel m(fileWith(fullProject()), &loaded);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(m.AppID, "pp-1");
  EXPECT_EQ(m.sdk_plan_id, "7");
  EXPECT_EQ(m.sdk_channel_id, "ch-1");
  EXPECT_EQ(m.sdk_channel_name, "global");
  EXPECT_EQ(m.appKey, "pp-key");
  EXPECT_EQ(m.sdk_orientation, "2");
  EXPECT_EQ(m.package_name, "com.example.game");
  EXPECT_EQ(m.ZtBuildNumber, "1.4.0");
  EXPECT_EQ(m.sdk_host_domain, "https://sdk.example.com/");
  EXPECT_EQ(m.sdk_app_id, "1001");
  EXPECT_EQ(m.sdk_app_key, "k-1001");
  EXPECT_EQ(m.p_thinking_app_id, "td-game");
  EXPECT_EQ(m.p_vesk_thinking_app_id, "td-sdk");
  EXPECT_EQ(m.p_thinking_server_url, "https://td.example.com");
  EXPECT_EQ(m.p_naver_client_id, "nv-id");
  EXPECT_EQ(m.p_naver_client_secret, "nv-secret");
  EXPECT_EQ(m.p_naver_client_app_name, "nv-app");
  EXPECT_EQ(m.lineAppChannelId, "line-1");
  EXPECT_EQ(m.p_reyun_appkey, "ry");
  EXPECT_EQ(m.oneClickAppID, "oc");
  EXPECT_EQ(m.privacy_policy, "https://example.com/privacy");
  EXPECT_EQ(m.service_agreement, "https://example.com/terms");
  EXPECT_EQ(m.display_time, "4");
  EXPECT_EQ(m.p_reyun_channelId, "ry-ch");
  // Taken from the JSON text inside sdk_env; the "other" member beside it has no effect.
  EXPECT_EQ(m.sdkserver, "https://passport.example.com");
  EXPECT_FALSE(m.enable_email_register);
  EXPECT_TRUE(m.enable_bind_phone);
  EXPECT_TRUE(m.hide_fast_login);
  EXPECT_TRUE(m.hide_apple_login);
  // The field is optional, and an empty optional does not equal false, so this also proves that
  // the value was set.
  EXPECT_EQ(m.p_reyun_paySuccessReport, false);
  EXPECT_TRUE(m.forbidOneClickLogin);
}

TEST_F(ConfigModelTest, FallbacksOfAnEmptyProject) {
  ConfigModel initial;
  EXPECT_FALSE(initial.enable_email_register);
  EXPECT_TRUE(initial.enable_bind_phone);
  EXPECT_FALSE(initial.p_reyun_paySuccessReport.has_value());

  // An empty project object is still a project: the fallbacks are applied, unlike with a missing
  // one, which leaves the initial values.
  ConfigModel m(fileWith(json::object()));
  EXPECT_EQ(m.sdk_orientation, "1");
  EXPECT_EQ(m.AppID, "");
  EXPECT_EQ(m.sdkserver, "");
  // The file's fallbacks differ from the initial values.
  EXPECT_TRUE(m.enable_email_register);
  EXPECT_FALSE(m.enable_bind_phone);
  EXPECT_EQ(m.p_reyun_paySuccessReport, true);
  // These texts stay absent when the file lacks them, whereas AppID and sdkserver become empty
  // texts.
  for (const auto* optional :
       {&m.privacy_policy, &m.service_agreement, &m.display_time, &m.p_reyun_channelId}) {
    EXPECT_FALSE(optional->has_value());
  }
}

TEST_F(ConfigModelTest, SwitchesAreReadFromTextsOnly) {
  // The two switches have opposite fallbacks, which separates "fell back" from "read as false".
  // The text "false" gives false and false, while the JSON value false gives false and true, the
  // fallback of each. Matching is exact, so "TRUE" falls back as well.
  struct Case {
    json value;
    bool hideApple;      // fallback false
    bool emailRegister;  // fallback true
  } cases[] = {
      {"true", true, true}, {"false", false, false}, {true, false, true},  {false, false, true},
      {1, false, true},     {"TRUE", false, true},   {"yes", false, true}, {nullptr, false, true},
  };
  for (const auto& c : cases) {
    ConfigModel m(fileWith({{"hide_apple_login", c.value}, {"enable_email_register", c.value}}));
    EXPECT_EQ(m.hide_apple_login, c.hideApple) << c.value.dump();
    EXPECT_EQ(m.enable_email_register, c.emailRegister) << c.value.dump();
  }
}

TEST_F(ConfigModelTest, PassportServerComesFromJsonInsideSdkEnv) {
  // A server is found only when sdk_env is a text that parses to an object with a text under
  // "sdkserver". Anything else tried here gives an empty server but does not make the load fail.
  struct Case {
    json env;
    const char* server;
  } cases[] = {
      {R"({"sdkserver":"https://p.example.com"})", "https://p.example.com"},
      {"not json", ""},
      {R"(["https://p.example.com"])", ""},
      {R"({"sdkserver": 5})", ""},
      {json{{"sdkserver", "https://p.example.com"}}, ""},  // an object, not a text holding one
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    json project = fullProject();
    // The other fields stay complete, so AppID can show that a bad sdk_env does not stop them from
    // loading.
    project["sdk_env"] = c.env;
    ConfigModel m(fileWith(project));
    EXPECT_EQ(m.sdkserver, c.server) << c.env.dump();
    EXPECT_EQ(m.AppID, "pp-1") << "the rest still loads";
  }
}

TEST_F(ConfigModelTest, TextFieldsOfAnotherTypeFallBack) {
  // Nothing is converted to text: the number 2 gives the fallback orientation "1", not "2".
  ConfigModel m(fileWith({{"AppID", 42}, {"sdk_orientation", 2}, {"privacy_policy", false}}));
  EXPECT_EQ(m.AppID, "");
  EXPECT_EQ(m.sdk_orientation, "1");
  EXPECT_FALSE(m.privacy_policy.has_value());
}

TEST_F(ConfigModelTest, SecondLoadReplacesAndKeepsFieldsOutsideTheFile) {
  ConfigModel m(fileWith(fullProject()));
  // No key of the project object feeds these four fields, so a later load must leave them as they
  // were set here.
  m.enableDebugMode = true;
  m.solarEngineAppKey = "se";
  m.solarEngineEnabled = false;
  m.enableAgreementAlert = true;

  json second = fullProject();
  // A load is not a merge: a key missing from the second file resets its field, so AppID goes from
  // "pp-1" to an empty text.
  second.erase("AppID");
  second.erase("privacy_policy");
  ASSERT_TRUE(m.loadConfig(fileWith(second)));
  EXPECT_EQ(m.AppID, "");
  EXPECT_FALSE(m.privacy_policy.has_value());
  EXPECT_EQ(m.sdk_app_id, "1001");
  EXPECT_TRUE(m.enableDebugMode);
  EXPECT_EQ(m.solarEngineAppKey, "se");
  EXPECT_FALSE(m.solarEngineEnabled);
  EXPECT_EQ(m.enableAgreementAlert, true);
}

TEST_F(ConfigModelTest, WithoutProjectObjectNothingChanges) {
  ConfigModel m(fileWith(fullProject()));
  // Covers a missing project, one that is a text or an array, a key in the wrong case, and files
  // that are an array or null.
  for (const json& bad : {json::object(), json{{"project", "x"}}, json{{"project", json::array()}},
                          json{{"Project", fullProject()}}, json::array(), json()}) {
    EXPECT_FALSE(m.loadConfig(bad)) << bad.dump();
    EXPECT_EQ(m.AppID, "pp-1");
    EXPECT_EQ(m.sdkserver, "https://passport.example.com");
    // The fallback for this switch is true, so false shows that the refused load did not apply
    // fallbacks either.
    EXPECT_FALSE(m.enable_email_register);
  }
  // Starts true, so the constructor has to write the failure itself.
  bool loaded = true;
  ConfigModel fresh(json::object(), &loaded);
  EXPECT_FALSE(loaded);
  EXPECT_TRUE(fresh.enable_bind_phone) << "initial values stay";
}

TEST_F(ConfigModelTest, BuiltFromChinaConfiguration) {
  // Must come before the model is built: package_name, ZtBuildNumber and sdk_host_domain are taken
  // from this information and not from the CHConfigModel.
  app.writeInfo({{"CFBundleIdentifier", "com.example.game"},
                 {"CFBundleShortVersionString", "1.4.0"},
                 {"DaduDIDServerUrl", "https://cfg.example.com"}});
  CHConfigModel ch;
  ch.veskAppId = "1001";
  ch.veskPlanId = "7";
  ch.veskSecretKey = "k-1001";
  ch.passportUrl = "https://passport.example.com";
  ch.passportAppId = "pp-1";
  ch.passportAppKey = "pp-key";
  ch.switchAccountDisplayTime = 3;
  ch.thinkingGameAppId = "td-game";
  ch.thinkingSdkAppId = "td-sdk";
  ch.thinkingServerUrl = "https://td.example.com";
  ch.deviceOrientation = "2";
  ch.privacyPolicy = "";
  ch.serviceAgreement = "https://example.com/terms";
  ch.reyunAppKey = "ry";
  ch.reyunChannelId = "ry-ch";
  ch.shanyanAppId = "sy";
  ch.solarEngineAppKey = "se";

  ConfigModel m(ch);
  EXPECT_EQ(m.AppID, "pp-1");
  EXPECT_EQ(m.sdk_plan_id, "7");
  // Neither the configuration nor the bundle information set here holds this text; the conversion
  // supplies it for both channel fields.
  EXPECT_EQ(m.sdk_channel_id, "ios_varloskApple");
  EXPECT_EQ(m.sdk_channel_name, "ios_varloskApple");
  EXPECT_EQ(m.sdkserver, "https://passport.example.com");
  EXPECT_EQ(m.appKey, "pp-key");
  EXPECT_EQ(m.package_name, "com.example.game");
  EXPECT_EQ(m.ZtBuildNumber, "1.4.0");
  // The bundle's address has no final slash and gains one, because request paths are joined to it
  // directly.
  EXPECT_EQ(m.sdk_host_domain, "https://cfg.example.com/");
  EXPECT_EQ(m.sdk_app_id, "1001");
  EXPECT_EQ(m.sdk_app_key, "k-1001");
  EXPECT_EQ(m.p_thinking_app_id, "td-game");
  EXPECT_EQ(m.p_vesk_thinking_app_id, "td-sdk");
  EXPECT_EQ(m.p_thinking_server_url, "https://td.example.com");
  EXPECT_EQ(m.sdk_orientation, "2");
  EXPECT_EQ(m.privacy_policy, "") << "present, though empty";
  EXPECT_EQ(m.service_agreement, "https://example.com/terms");
  // The number 3 becomes the text "3", the form that this field also has when it comes from a
  // file.
  EXPECT_EQ(m.display_time, "3");
  EXPECT_EQ(m.p_reyun_appkey, "ry");
  EXPECT_EQ(m.p_reyun_channelId, "ry-ch");
  EXPECT_EQ(m.oneClickAppID, "sy");
  EXPECT_EQ(m.solarEngineAppKey, "se");
  // The China configuration is given no values for these, so they must be empty.
  for (const auto* unset : {&m.p_naver_client_id, &m.p_naver_client_secret,
                            &m.p_naver_client_app_name, &m.lineAppChannelId}) {
    EXPECT_EQ(*unset, "");
  }

  // Switches, both ways: the login switches are negated, the others copied.
  for (bool on : {false, true}) {
    // Running both values catches a switch that is fixed or negated by mistake: with on = true,
    // hide_fast_login must be false and enable_bind_phone true.
    ch.enableFastLogin = ch.enableAppleLogin = ch.enableOneClickLogin = on;
    ch.enableEmailRegister = ch.enableBindPhone = ch.enableAgreementAlert = on;
    ch.enableDebugMode = ch.solarEngineEnabled = ch.reyunPaySuccessReport = on;
    ConfigModel s(ch);
    EXPECT_EQ(s.hide_fast_login, !on);
    EXPECT_EQ(s.hide_apple_login, !on);
    EXPECT_EQ(s.forbidOneClickLogin, !on);
    EXPECT_EQ(s.enable_email_register, on);
    EXPECT_EQ(s.enable_bind_phone, on);
    EXPECT_EQ(s.enableAgreementAlert, on);
    EXPECT_EQ(s.enableDebugMode, on);
    EXPECT_EQ(s.solarEngineEnabled, on);
    EXPECT_EQ(s.p_reyun_paySuccessReport, on);
  }
}

// The SDK servers that the file names take the player's tokens and purchases: https to any host,
// plain http only to this device. A file naming another server does not load (the Global start-up
// then fails as it does for an unusable file), changing nothing, with one error line that names
// the key but not the address. An empty address is no server at all and loads as before.
class ConfigModelServersTest : public VeskTesting::RemoteConfigTest {};

TEST_F(ConfigModelServersTest, AnSdkServerInPlainHttpToAnotherDeviceIsRefused) {
  struct Case {
    const char* key;
    std::string address;
    bool accepted;
  };
  // Two addresses have a single slash after "http:" and a later "://" followed by this device's
  // name. A check that merely searched for "://" would take the wrong host and accept them.
  const Case cases[] = {
      {"sdk_host_domain", "https://sdk.example.com/", true},
      {"sdk_host_domain", "http://127.0.0.1:8080/", true},
      {"sdk_host_domain", "http://localhost/", true},
      {"sdk_host_domain", "", true},
      {"sdk_host_domain", "http://sdk.example.com/", false},
      {"sdk_host_domain", "http://10.0.0.2:8080/", false},
      {"sdk_host_domain", "ftp://sdk.example.com/", false},
      {"sdk_host_domain", "sdk.example.com/", false},
      {"sdk_host_domain", "http:/sdk.example.com/://127.0.0.1/", false},
      // Paths are joined to it as they are: without its "/" the requests go to another host.
      {"sdk_host_domain", "https://sdk.example.com", true},
      {"sdk_host_domain", "http://localhost", false},
      {"sdk_host_domain", "http://127.0.0.1", false},
      {"sdk_host_domain", "http://127.0.0.1:8080", false},
      {"sdk_env", "https://passport.example.com", true},
      {"sdk_env", "http://127.0.0.1:9/passport", true},
      {"sdk_env", "http://passport.example.com", false},
      {"sdk_env", "http:/passport.example.com/#://localhost", false},
  };
  // The log is not cleared between cases, so the expected number of lines is a running total: 8
  // for sdk_host_domain and 2 for sdk_env at the end.
  std::map<std::string, int> refused;  // per key
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.address);
    // The model first holds "pp-1" and the tested file brings "pp-2", so AppID tells whether any
    // of that file was applied.
    ConfigModel m(fileWith(fullProject()));
    json project = fullProject();
    project["AppID"] = "pp-2";
    if (std::string(c.key) == "sdk_env") {
      // The address has to be wrapped in JSON text, since an object in sdk_env would be ignored
      // and the address never examined.
      project["sdk_env"] = json{{"sdkserver", c.address}}.dump();
    } else {
      project[c.key] = c.address;
    }
    EXPECT_EQ(m.loadConfig(fileWith(project)), c.accepted);
    EXPECT_EQ(m.AppID, c.accepted ? "pp-2" : "pp-1");
    // Adds 1 for a refusal and 0 otherwise; a key seen for the first time starts at 0. The next
    // check thus also proves that an accepted address logs no refusal.
    refused[c.key] += !c.accepted;
    EXPECT_EQ(logCount(std::string(c.key) + " of dadudid_config.json refused"), refused[c.key]);
    // An empty address cannot be searched for in a meaningful way. The others must stay out of the
    // log even when they are accepted.
    if (!c.address.empty()) {
      EXPECT_EQ(logCount(c.address), 0);
    }
  }
}
