// vesk-example-game: a small game that takes the Vesk SDK from its installed package and plays one
// session against the publisher's servers: start-up, login, the player's account, a purchase, a
// share and the logout, printing one line per step. In the China flavour the player logs in on the
// SDK's pages, typing the account and password as a player would.
//   vesk-example-game --server URL [--region global|domestic] [--account PHONE --password TEXT]
//                     [--store-records DIR --store-key PEM] [--pictures DIR]
//                     [--sdk-console FILE|none]
// --store-records and --store-key: the folder where the store leaves the signed records of its
// purchases and the key it signs them with; the servers verify purchases against that folder.
// --sdk-console: the file that all of the SDK's console output is appended to, or "none" to drop
// it; a file in the game's temporary folder by default. Either way none of it reaches the game's
// standard output or standard error.
// Exits with 0 when every step succeeded.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "VeskAPI/VeskAPI.h"
#include "VeskPlatform/foundation/AppContainer.h"
#include "VeskPlatform/foundation/Bundle.h"
#include "VeskPlatform/foundation/MainQueue.h"
#include "VeskPlatform/storekit/Store.h"
#include "VeskPlatform/uikit/PlayerHands.h"
#include "VeskPlatform/uikit/UIApplication.h"
#include "VeskPlatform/uikit/UIWindow.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  std::string server;  // the publisher's servers, ending in "/"
  bool china = false;
  std::string account, password;  // the China player's
  std::string storeRecords, storeKey;
  std::string pictures;
  std::string sdkConsole;  // a file, "none", or empty for one in the temporary folder
};

// Remembers the SDK's answers by callback name; the game waits for the ones it expects.
class Answers : public VeskAPI::DaduDIDCallBackDelegate {
 public:
  std::map<std::string, std::string> got;  // callback name -> its result text

  bool has(const std::string& name) const { return got.count(name) > 0; }

  void onInitNotifierSuccess() override { got["onInitNotifierSuccess"]; }
  void onInitNotifierFailureWithResult(const std::string& r) override { got["initFailed"] = r; }
  void onAccountLoginSuccess() override { got["onAccountLoginSuccess"]; }
  void onAccountLoginCancel() override { got["loginCancelled"]; }
  void onAccountLoginFailureWithResult(const std::string& r) override { got["loginFailed"] = r; }
  void onAccountBindSuccess() override {}
  void onAccountBindCancel() override {}
  void onAccountBindFailureWithResult(const std::string&) override {}
  void onAccountLogoutSuccess() override { got["onAccountLogoutSuccess"]; }
  void onAccountLogoutCancel() override { got["logoutCancelled"]; }
  void onAccountLogoutFailureWithResult(const std::string& r) override { got["logoutFailed"] = r; }
  void onAccountDeleteSuccess() override {}
  void onAccountDeleteFailureWithResult(const std::string&) override {}
  void onSocialShareSuccess() override { got["onSocialShareSuccess"]; }
  void onSocialShareCancel() override { got["shareCancelled"]; }
  void onSocialShareFailureWithResult(const std::string& r) override { got["shareFailed"] = r; }
  void onAccountKickedOutWithResult(bool) override { got["kickedOut"]; }
  void onPaySuccessWithResult(const std::string& r) override { got["onPaySuccessWithResult"] = r; }
  void onPayFailureWithResult(const std::string& r) override { got["payFailed"] = r; }
  void onPayCancelWithResult(const std::string& r) override { got["payCancelled"] = r; }
};

// The game's own screen; the SDK shows its pages in it and over it.
class GameScreen : public VeskPlatform::UIViewController {
 public:
  std::string typeName() const override { return "GameScreen"; }
};

// One frame of the game's loop: the main queue's ready work, then a short pause.
void frame() {
  VeskPlatform::MainQueue::shared().runUntilIdle();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Runs frames until `done` holds or `seconds` have passed; true when it held.
bool frameUntil(const std::function<bool()>& done, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (Clock::now() > end) return false;
    frame();
  }
  return true;
}

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The app bundle as the game ships it: Info.plist with the SDK's settings, for the Global flavour
// dadudid_config.json, the store's catalogue and the SDK's framework folder in Frameworks/.
void writeBundle(const fs::path& bundle, const Options& options) {
  const std::string base = options.server.substr(0, options.server.size() - 1);
  writeFile(bundle / "Info.plist",
            R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>com.example.veskgame</string>
  <key>CFBundleDisplayName</key><string>Example Game</string>
  <key>CFBundleShortVersionString</key><string>1.0.0</string>
  <key>DaduDIDAppId</key><string>1001</string>
  <key>DaduDIDAppKey</key><string>appkey-1001</string>
  <key>DaduDIDPlanId</key><string>7</string>
  <key>DaduDIDServerUrl</key><string>)" +
                options.server + R"(</string>
  <key>DaduDIDRegion</key><string>)" +
                (options.china ? "domestic" : "oversea") + R"(</string>
  <key>davar_sdkAppid</key><string>example-game-bi</string>
  <key>QjDataUrl</key><string>)" +
                base + R"(</string>
</dict></plist>
)");
  const nlohmann::json env = {{"sdkserver", options.server + "passport"}};
  const nlohmann::json project = {{"AppID", "pp-1001"},
                                  {"appKey", "ppkey-1001"},
                                  {"sdk_app_id", "1001"},
                                  {"sdk_app_key", "appkey-1001"},
                                  {"sdk_plan_id", "7"},
                                  {"sdk_channel_id", "ios_varlosk"},
                                  {"sdk_channel_name", "ios_varlosk"},
                                  {"sdk_host_domain", options.server},
                                  {"sdk_env", env.dump()},
                                  {"sdk_orientation", "1"},
                                  {"package_name", "com.example.veskgame"},
                                  {"ZtBuildNumber", "1.0.0"},
                                  {"p_thinking_server_url", options.server + "analytics"},
                                  {"privacy_policy", options.server + "pages/privacy-policy"},
                                  {"service_agreement", options.server + "pages/service-agreement"},
                                  {"display_time", "3"},
                                  {"enable_email_register", "true"},
                                  {"enable_bind_phone", "false"},
                                  {"hide_fast_login", "false"},
                                  {"hide_apple_login", "false"},
                                  {"forbidOneClickLogin", "true"},
                                  {"lineAppChannelId", ""},
                                  {"p_reyun_appkey", ""},
                                  {"oneClickAppID", ""},
                                  {"p_reyun_paySuccessReport", "false"}};
  writeFile(bundle / "dadudid_config.json", nlohmann::json{{"project", project}}.dump(2));
  const nlohmann::json catalogue = {{"products",
                                     {{{"id", "gold_60"},
                                       {"name", "60 Gold"},
                                       {"description", "A pile of gold"},
                                       {"price", "0.99"},
                                       {"currency", "USD"},
                                       {"storefronts", {"USA"}}},
                                      {{"id", "gold_60_cn"},
                                       {"name", "60 Gold"},
                                       {"description", "A pile of gold"},
                                       {"price", "6.00"},
                                       {"currency", "CNY"},
                                       {"storefronts", {"CHN"}}}}}};
  writeFile(bundle / "StoreCatalogue.json", catalogue.dump(2));
  fs::create_directories(bundle / "Frameworks");
  fs::copy(VESK_FRAMEWORK_DIR, bundle / "Frameworks" / "VeskAPI.framework",
           fs::copy_options::recursive);
}

// The China login on the SDK's pages: from the carrier's one-click page to the account login
// page, where the player types the account and password, ticks the agreement and logs in.
bool logInOnThePages(VeskPlatform::PlayerHands& hands, const Options& options) {
  using Outcome = VeskPlatform::PlayerHands::Outcome;
  const auto act = [&](const char* what, Outcome outcome) {
    std::printf("player    %s: %s\n", what, VeskPlatform::PlayerHands::describe(outcome));
    return outcome == Outcome::done;
  };
  const auto shows = [&](const char* name) {
    if (frameUntil([&] { return hands.sees(name); }, 10)) return true;
    std::printf("player    %s: not shown on %s\n", name, hands.shownPage().c_str());
    return false;
  };
  if (!shows("其他类型账号登录/注册") || !act("other ways", hands.tap("其他类型账号登录/注册")))
    return false;
  if (!shows("其他账号登录") || !act("account tab", hands.tap("其他账号登录"))) return false;
  if (!shows("accountField")) return false;
  if (!options.pictures.empty()) {
    std::string error;
    const std::string path = options.pictures + "/login-page.png";
    std::printf("picture   %s %s\n", path.c_str(),
                hands.drawScreen(path, 2.0, &error) ? "written" : error.c_str());
  }
  return act("type account", hands.type("accountField", options.account)) &&
         act("type password", hands.type("passwordField", options.password)) &&
         act("tick agreement", hands.tap("agreeBtn")) && act("log in", hands.tap("loginBtn"));
}

int play(const Options& options) {
  // The app's folders come first, before any SDK call.
  char folder[] = "/tmp/vesk-example-game-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const fs::path bundle = fs::path(folder) / "Game.app";
  writeBundle(bundle, options);
  VeskPlatform::AppContainer::setRoot((fs::path(folder) / "root").string());
  VeskPlatform::Bundle::setMainBundlePath(bundle.string());
  // All of the SDK's console output (its system log, its log file's notes) goes to a file of the
  // game's or nowhere, never to the game's standard output or error.
  const std::string consolePath = options.sdkConsole.empty()
                                      ? (fs::path(folder) / "sdk-console.txt").string()
                                      : options.sdkConsole;
  const int console =
      consolePath == "none"
          ? -1
          : ::open(consolePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  VeskAPI::VeskLogger::setConsoleOutput(console >= 0 ? console : VeskAPI::VeskLogger::kNoConsole);

  VeskPlatform::StoreKit::Store::Settings store;
  store.storefront = options.china ? "CHN" : "USA";
  store.signingKeyPath = options.storeKey;
  store.recordsDirectory = options.storeRecords;
  VeskPlatform::StoreKit::Store::shared().configure(store);

  // The game's window, made key at launch: the SDK's dialogs show over it.
  auto screen = std::make_shared<GameScreen>();
  std::make_shared<VeskPlatform::UIWindow>(screen)->makeKeyAndVisible();
  VeskPlatform::PlayerHands hands(screen);
  auto answers = std::make_shared<Answers>();
  auto& sdk = VeskAPI::DaduDID::shared();
  int failures = 0;
  const auto step = [&](const char* name, const std::string& callback, int seconds) {
    const bool ok = frameUntil([&] { return answers->has(callback); }, seconds);
    std::printf("%-9s %s\n", name, ok ? callback.c_str() : "FAILED");
    if (!ok) {
      ++failures;
      for (const auto& [got, result] : answers->got)
        std::printf("  got %s %s\n", got.c_str(), result.c_str());
    }
    return ok;
  };

  sdk.sdkInitialize(VeskAPI::DaduDIDOptions(), answers);
  sdk.application(VeskPlatform::UIApplication::shared(), std::nullopt);
  if (!step("start-up", "onInitNotifierSuccess", 20)) return 1;

  if (options.china) {
    sdk.accountLogin("{}", screen);
    if (!logInOnThePages(hands, options)) ++failures;
    // A captcha page (WebViewController), when the servers ask for one, checks the player and
    // answers by itself; the auto-login banner then verifies the session. Each page the player
    // sees on the way is a line.
    std::string shown;
    frameUntil(
        [&] {
          const std::string page = hands.shownPage();
          if (page != shown) std::printf("page      %s\n", (shown = page).c_str());
          return answers->has("onAccountLoginSuccess");
        },
        30);
    step("login", "onAccountLoginSuccess", 0);
  } else {
    sdk.accountLogin(R"({"accountType":"1"})", screen);
    step("login", "onAccountLoginSuccess", 20);
  }
  // The player's account, as the SDK keeps it (no callback: the answer is returned).
  const auto user = nlohmann::json::parse(sdk.getUserInfo().value_or(""), nullptr, false);
  const bool known = user.is_object() && user.contains("cpUid");
  std::printf("user      %s\n", known ? ("cpUid " + user["cpUid"].dump()).c_str() : "NONE");
  if (!known) ++failures;

  // A pile of gold: the China order carries its amounts, the Global one the store's product id.
  nlohmann::json order = {{"goods_id", "gold_60"},
                          {"cp_order_id", "G-1"},
                          {"orderId", "G-1"},
                          {"role_id", "10001"},
                          {"server_id", "s1"}};
  if (options.china) {
    order = {
        {"productId", "gold_60_cn"}, {"productName", "60 Gold"}, {"productDesc", "A pile of gold"},
        {"paidAmount", 6},           {"productQuantity", 1},     {"totalAmount", 6},
        {"productUnitPrice", 6},     {"serverId", "s1"},         {"roleId", "10001"},
        {"gameTradeNo", "G-1"},      {"gameCallbackUrl", ""},    {"zoneId", "z1"},
        {"roleName", "Aria"},        {"roleLevel", "1"},         {"roleVipLevel", "0"}};
  }
  sdk.pay(order.dump());
  step("purchase", "onPaySuccessWithResult", 20);

  if (options.china) {
    // The China flavour shares through the system share sheet; the player picks Messages.
    sdk.socialShare(
        VeskAPI::DaduDIDShareOptions(VeskAPI::DaduDIDShareOptions::Platform::system,
                                     std::string("Join me in Dawn"),
                                     VeskPlatform::URL::make("https://example.com/game")),
        screen);
    frameUntil(
        [&] {
          return hands.answerShareSheet("com.apple.UIKit.activity.Message") ==
                 VeskPlatform::PlayerHands::Outcome::done;
        },
        10);
  } else {
    sdk.socialShare(R"({"platform":"facebook","shareLinkURL":"https://example.com/game"})");
    frameUntil(
        [&] { return hands.answerShareDialog(true) == VeskPlatform::PlayerHands::Outcome::done; },
        10);
  }
  step("share", "onSocialShareSuccess", 10);

  sdk.accountLogout();
  if (options.china) {
    step("logout", "onAccountLogoutSuccess", 10);
  } else {
    // The Global flavour answers a logout that succeeded with no callback: the account is gone.
    const bool out = frameUntil(
                         [&] {
                           const auto info = nlohmann::json::parse(sdk.getUserInfo().value_or(""),
                                                                   nullptr, false);
                           return !info.is_object() || !info.contains("accessToken") ||
                                  info["accessToken"] == "" || answers->has("logoutFailed");
                         },
                         10) &&
                     !answers->has("logoutFailed");
    std::printf("logout    %s\n", out ? "signed out" : "FAILED");
    if (!out) ++failures;
  }

  VeskPlatform::StoreKit::Store::shared().shutdown();
  std::error_code ec;
  fs::remove_all(folder, ec);
  std::printf("finished  %d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--server")
      options.server = value.back() == '/' ? value : value + "/";
    else if (flag == "--region")
      options.china = value == "domestic";
    else if (flag == "--account")
      options.account = value;
    else if (flag == "--password")
      options.password = value;
    else if (flag == "--store-records")
      options.storeRecords = value;
    else if (flag == "--store-key")
      options.storeKey = value;
    else if (flag == "--pictures")
      options.pictures = value;
    else if (flag == "--sdk-console")
      options.sdkConsole = value;
  }
  if (options.server.empty() || (argc % 2) == 0) {
    std::fprintf(stderr,
                 "usage: vesk-example-game --server URL [--region global|domestic] "
                 "[--account PHONE --password TEXT] [--store-records DIR --store-key PEM] "
                 "[--pictures DIR] [--sdk-console FILE|none]\n");
    return 2;
  }
  return play(options);
}
