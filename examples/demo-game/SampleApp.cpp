#include "SampleApp.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "VeskAPI/Version.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/storekit/Store.h"
#include "testing/VeskDevKeys.h"

namespace fs = std::filesystem;

namespace VeskDemo {

namespace {

constexpr const char* kBundleIdentifier = "com.example.veskdemo";
constexpr const char* kReportingAppId = "vesk-demo-bi";
constexpr const char* kAppVersion = "1.0.0";

void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string withoutTrailingSlash(const std::string& url) {
  return url.empty() || url.back() != '/' ? url : url.substr(0, url.size() - 1);
}

}  // namespace

nlohmann::json SampleApp::infoPlist(const Settings& settings) {
  return {{"CFBundleIdentifier", kBundleIdentifier},
          {"CFBundleDisplayName", "Vesk Demo"},
          {"CFBundleShortVersionString", kAppVersion},
          {"DaduDIDAppId", settings.app.appId},
          {"DaduDIDAppKey", settings.app.appKey},
          {"DaduDIDPlanId", settings.app.planId},
          {"DaduDIDServerUrl", settings.serverUrl},
          {"DaduDIDRegion", settings.domestic ? "domestic" : "oversea"},
          // The publisher's reporting client: its app id, its upload server and its report
          // strategy server (the same servers, addressed without the trailing "/").
          {"davar_sdkAppid", kReportingAppId},
          {"QjDataUrl", withoutTrailingSlash(settings.serverUrl)},
          {"davarStrategyUrl", withoutTrailingSlash(settings.serverUrl)},
          // Where a Naver sign-in returns to the game: the scheme of the URL type named "Naver".
          {"CFBundleURLTypes",
           {{{"CFBundleURLName", "Naver"}, {"CFBundleURLSchemes", {"veskdemonaver"}}}}}};
}

// The Global flavour's configuration: the "project" object, its switches written as the texts
// "true" and "false", the Passport address inside the JSON text "sdk_env". Every address points at
// the publisher's servers of the settings (the emulator lays them out under one base address).
nlohmann::json SampleApp::configFile(const Settings& settings) {
  const std::string& base = settings.serverUrl;
  const nlohmann::json env = {{"sdkserver", base + "passport"}};
  return {{"project",
           {{"AppID", settings.app.passportAppId},
            {"appKey", settings.app.passportAppKey},
            {"sdk_app_id", settings.app.appId},
            {"sdk_app_key", settings.app.appKey},
            {"sdk_plan_id", settings.app.planId},
            {"sdk_channel_id", VeskAPI::Version::channelName},
            {"sdk_channel_name", VeskAPI::Version::channelName},
            {"sdk_host_domain", base},
            {"sdk_env", env.dump()},
            {"sdk_orientation", "1"},
            {"package_name", kBundleIdentifier},
            {"ZtBuildNumber", kAppVersion},
            {"p_thinking_app_id", "demo-game-" + settings.app.appId},
            {"p_vesk_thinking_app_id", "demo-sdk-" + settings.app.appId},
            {"p_thinking_server_url", base + "analytics"},
            // The Naver login module starts with the demo's (made-up) client; the demo has no
            // LINE channel of its own.
            {"p_naver_client_id", "demo-naver-client"},
            {"p_naver_client_secret", "demo-naver-secret"},
            {"p_naver_client_app_name", "Vesk Demo"},
            {"lineAppChannelId", ""},
            {"p_reyun_appkey", ""},
            {"oneClickAppID", ""},
            {"privacy_policy", base + "pages/privacy-policy"},
            {"service_agreement", base + "pages/service-agreement"},
            {"display_time", "3"},
            {"enable_email_register", "true"},
            {"enable_bind_phone", "false"},
            {"hide_fast_login", "false"},
            {"hide_apple_login", "false"},
            {"forbidOneClickLogin", "true"},
            {"p_reyun_paySuccessReport", "false"}}}};
}

nlohmann::json SampleApp::storeCatalogue() {
  return {{"products",
           {{{"id", "gold_60"},
             {"name", "60 Gold"},
             {"description", "A pile of gold"},
             {"price", "0.99"},
             {"currency", "USD"},
             {"storefronts", {"USA", "JPN", "KOR"}}},
            {{"id", "gold_60_cn"},
             {"name", "60 Gold"},
             {"description", "A pile of gold"},
             {"price", "6.00"},
             {"currency", "CNY"},
             {"storefronts", {"CHN"}}}}}};
}

SampleApp::SampleApp(const Settings& settings) : settings_(settings) {
  std::string pattern = (fs::temp_directory_path() / "vesk-demo-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  folder_ = pattern;  // mode 0700: the app's keychain store and settings live below it
  fs::create_directories(rootPath());
  fs::create_directories(storeRecordsPath());
  writeFile(fs::path(bundlePath()) / "StoreCatalogue.json", storeCatalogue().dump(2) + "\n");
  // The SDK's framework folder with its page images (close cross, consent box, eye, arrows), as a
  // game embeds it in its bundle; the pages draw those controls blank without it.
  fs::create_directories(fs::path(bundlePath()) / "Frameworks");
  std::error_code ec;
  fs::copy(VESK_RESOURCE_FRAMEWORK_DIR, fs::path(bundlePath()) / "Frameworks" / "VeskAPI.framework",
           fs::copy_options::recursive, ec);
  writeSettings();
  VeskPlatform::AppContainer::setRoot(rootPath());
}

void SampleApp::setServerUrl(const std::string& url) {
  settings_.serverUrl = url;
  writeSettings();
}

void SampleApp::writeSettings() {
  writeFile(fs::path(bundlePath()) / "Info.plist",
            VeskPlatform::PropertyList::toXml(infoPlist(settings_)));
  writeFile(fs::path(bundlePath()) / "dadudid_config.json", configFile(settings_).dump(2) + "\n");
  VeskPlatform::Bundle::setMainBundlePath(bundlePath());  // read again on next use
}

void SampleApp::startStore(const Settings& settings) const {
  VeskPlatform::StoreKit::Store::Settings store;
  store.storefront = settings.domestic ? "CHN" : "USA";
  store.signingKeyPath = VeskTesting::kDevStorePrivateKeyPath;
  store.recordsDirectory = storeRecordsPath();
  VeskPlatform::StoreKit::Store::shared().configure(store);
}

SampleApp::~SampleApp() {
  if (keep_) return;
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

}  // namespace VeskDemo
