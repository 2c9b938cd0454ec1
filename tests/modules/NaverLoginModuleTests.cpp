// The Naver login module through the real shared libraries: started by the Global start-up,
// signing in through the Naver login connection stand-in, answering each login exactly once.
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "VeskAPI/VeskAPI.h"
#include "VeskEmulator/Emulator.h"
#include "VeskNaverLogin/NaverOptions.h"
#include "facade/FacadeTestSupport.h"
#include "modules/ModuleTestSupport.h"
#include "platform/kits/KitCallLog.h"
#include "platform/kits/NaverLoginKit.h"
#include "platform/uikit/UIApplicationTesting.h"
#include "support/listener/OwnProcess.h"

namespace {

using nlohmann::json;
using VeskAPI::RouterManager;
using VeskAPI::VeskCode;
using VeskPlatform::KitCallLog;
using VeskPlatform::NaverReceiveType;
using Strings = std::vector<std::string>;

VeskPlatform::NaverThirdPartyLoginConnection& connection() {
  return *VeskPlatform::NaverThirdPartyLoginConnection::getSharedInstance();
}

VeskPlatform::URL url(const std::string& text) { return *VeskPlatform::URL::make(text); }

using Answers = VeskTesting::ModuleAnswers;

// A Global game whose bundle declares the "Naver" URL type, started by the Global start-up.
json naverInfo() {
  auto info = VeskTesting::globalInfo();
  info["CFBundleURLTypes"] = {
      {{"CFBundleURLName", "Naver"}, {"CFBundleURLSchemes", {"vesknaver"}}}};
  return info;
}

// The Global start-up runs once per process, and this program links the shared core, whose
// start-up state no test can put back: each test runs in a process of its own.
class NaverLoginModuleTest : public VeskTesting::FacadeTest {
 protected:
  NaverLoginModuleTest() : FacadeTest(naverInfo()) {}
  void SetUp() override { VESK_TEST_IN_A_PROCESS_OF_ITS_OWN(); }

  void start(const json& configFile = VeskTesting::globalConfigFile()) {
    writeConfigFile(configFile);
    facade().sdkInitialize(VeskAPI::DaduDIDOptions(), delegate);
    ASSERT_EQ(delegate->callNames(), Strings{"onInitNotifierSuccess"});
  }
  std::size_t ignoredCallbacks() const {
    return logs.containing("Naver callback with no waiting login ignored").size();
  }
};

TEST(NaverOptionsTest, EachSettingIsTakenOnlyAsAText) {
  struct Case {
    json settings;
    std::string appId, appKey, appName;
  };
  const std::vector<Case> cases = {
      {{{"app_id", "id"}, {"app_key", "secret"}, {"app_name", "Game"}}, "id", "secret", "Game"},
      {json::object(), "", "", ""},
      {{{"app_id", 42}, {"app_key", nullptr}, {"app_name", true}}, "", "", ""},
      {{{"app_id", {"id"}}, {"app_key", {{"k", "v"}}}, {"app_name", ""}}, "", "", ""},
      {{{"app_id", "id"}, {"APP_KEY", "secret"}}, "id", "", ""},
      {json::array({"app_id", "id"}), "", "", ""},
      {nullptr, "", "", ""},
  };
  for (const auto& c : cases) {
    const VeskNaverLogin::NaverOptions options(c.settings);
    EXPECT_EQ(options.appId, c.appId) << c.settings;
    EXPECT_EQ(options.appKey, c.appKey) << c.settings;
    EXPECT_EQ(options.appName, c.appName) << c.settings;
  }
}

TEST_F(NaverLoginModuleTest, TheGlobalStartUpConfiguresTheConnectionWithoutShowingTheSecret) {
  start();
  const auto settings = connection().settings();
  EXPECT_TRUE(settings.inAppOauth);
  EXPECT_TRUE(settings.naverAppOauth);
  EXPECT_TRUE(settings.hasDelegate);
  EXPECT_EQ(settings.consumerKey, "naver-id");
  EXPECT_EQ(settings.consumerSecret, "naver-secret");
  EXPECT_EQ(settings.appName, "Naver Game");
  EXPECT_EQ(settings.serviceUrlScheme, "vesknaver");
  EXPECT_EQ(KitCallLog::callNames("Naver"),
            (Strings{"setIsInAppOauthEnable", "setIsNaverAppOauthEnable", "setDelegate",
                     "setConsumerKey", "setConsumerSecret", "setAppName", "setServiceUrlScheme"}));
  EXPECT_EQ(KitCallLog::calls("Naver")[4]["args"]["consumerSecret"], "<set>");

  // Neither a log line nor the kit's file holds the secret.
  EXPECT_TRUE(logs.containing("naver-secret").empty());
  std::ifstream file(KitCallLog::filePath("Naver"));
  const std::string written((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
  EXPECT_NE(written.find("setConsumerSecret"), std::string::npos);
  EXPECT_EQ(written.find("naver-secret"), std::string::npos);
  EXPECT_TRUE(logs.containing("Naver login settings missing").empty());
}

TEST_F(NaverLoginModuleTest, WithoutSettingsOrSchemeTheStartIsLoggedAndALoginFails) {
  // A configuration file without the Naver settings, an app bundle without the "Naver" URL type.
  app.writeInfo(VeskTesting::globalInfo());
  auto file = VeskTesting::globalConfigFile();
  for (const char* key : {"p_naver_client_id", "p_naver_client_secret", "p_naver_client_app_name"})
    file["project"].erase(key);
  start(file);

  const auto missing = logs.containing("Naver login settings missing");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_NE(missing[0].find("app_id"), std::string::npos) << missing[0];
  EXPECT_NE(missing[0].find("app_key"), std::string::npos) << missing[0];
  EXPECT_NE(missing[0].find("app_name"), std::string::npos) << missing[0];
  EXPECT_EQ(logs.containing("No URL scheme named Naver").size(), 1u);
  EXPECT_EQ(connection().settings().consumerKey, "");

  // The game's Naver login is answered with the module's failure, not left waiting.
  facade().accountLogin(R"({"accountType":"54"})", nullptr);
  ASSERT_TRUE(waitForCalls(*delegate, 2));
  EXPECT_EQ(delegate->calls()[1].name, "onAccountLoginFailureWithResult");
  EXPECT_EQ(VeskTesting::failurePart(delegate->calls()[1].argument),
            VeskTesting::failure(VeskCode::LoginFailed, "授权失败"));
  EXPECT_TRUE(KitCallLog::callNames("Naver").back() != "requestThirdPartyLogin");
}

TEST_F(NaverLoginModuleTest, EachConnectionOutcomeGivesItsAnswer) {
  start();
  struct Case {
    const char* label;
    std::function<void()> fire;
    std::int64_t code;
    std::optional<std::string> message;
    std::optional<std::int64_t> errorCode;
    std::optional<std::string> token;  // the AuthModel's token and user id, when one is given
  };
  const std::vector<Case> cases = {
      {"token with an authorisation code",
       [] {
         connection().setAccessToken("at-1");
         connection().fireDidFinishRequestACTokenWithAuthCode();
       },
       VeskCode::Success, std::nullopt, std::nullopt, "at-1"},
      {"token with a refresh token",
       [] {
         connection().setAccessToken("at-2");
         connection().fireDidFinishRequestACTokenWithRefreshToken();
       },
       VeskCode::Success, std::nullopt, std::nullopt, "at-2"},
      {"success without a token",
       [] {
         connection().setAccessToken(std::nullopt);
         connection().fireDidFinishRequestACTokenWithAuthCode();
       },
       VeskCode::Success, std::nullopt, std::nullopt, ""},
      {"failed with an error",
       [] {
         connection().fireDidFailWithError({-7, "network down"});
       },
       VeskCode::AccountCancel, "取消授权", -7, std::nullopt},
      {"authorisation failed",
       [] { connection().fireDidFailAuthorization(NaverReceiveType::cancelByUser); },
       VeskCode::LoginFailed, "授权失败", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Answers answers;
    RouterManager::naverLogin(answers.completion());
    // Neither a token deletion nor a finished authorisation answers a login.
    connection().fireDidFinishDeleteToken();
    connection().fireDidFinishAuthorization(NaverReceiveType::success);
    EXPECT_EQ(answers.count(), 0u) << c.label;
    c.fire();
    const auto answer = answers.only();
    EXPECT_EQ(answer.code, c.code) << c.label;
    EXPECT_EQ(answer.message, c.message) << c.label;
    EXPECT_EQ(answer.error ? std::optional<std::int64_t>(answer.error->code) : std::nullopt,
              c.errorCode)
        << c.label;
    if (c.errorCode) {
      EXPECT_EQ(answer.error->localizedDescription, "network down");
    }
    ASSERT_EQ(answer.auth != nullptr, c.token.has_value()) << c.label;
    if (c.token) {
      EXPECT_EQ(answer.auth->token, *c.token) << c.label;
      EXPECT_EQ(answer.auth->userID, *c.token) << c.label;
      EXPECT_EQ(answer.auth->nickName, "") << c.label;
    }
  }
  EXPECT_EQ(KitCallLog::callNames("Naver").back(), "requestThirdPartyLogin");
  EXPECT_EQ(ignoredCallbacks(), 0u);
}

TEST_F(NaverLoginModuleTest, EveryLoginIsAnsweredOnceAndLateCallbacksAreIgnored) {
  start();
  Answers first, second;
  RouterManager::naverLogin(first.completion());
  RouterManager::naverLogin(second.completion());
  // The replaced login is answered at once, as cancelled.
  EXPECT_EQ(first.only().code, VeskCode::AccountCancel);
  EXPECT_EQ(first.only().message, "取消授权");
  EXPECT_EQ(second.count(), 0u);

  // The connection answers from a thread of its own: the waiting login gets it, once.
  connection().setAccessToken("at-late");
  std::thread kit([] {
    connection().fireDidFinishRequestACTokenWithAuthCode();
    connection().fireDidFinishRequestACTokenWithRefreshToken();  // a refresh afterwards
    connection().fireDidFailWithError({1, "late"});
  });
  kit.join();
  EXPECT_EQ(second.only().code, VeskCode::Success);
  EXPECT_EQ(second.only().auth->token, "at-late");
  EXPECT_EQ(first.count(), 1u);
  EXPECT_EQ(ignoredCallbacks(), 2u);

  // Two threads racing to answer one login: one answer, one ignored callback.
  Answers third;
  RouterManager::naverLogin(third.completion());
  std::atomic<bool> go{false};
  std::vector<std::thread> racers;
  racers.reserve(2);
  for (int i = 0; i < 2; ++i) {
    racers.emplace_back([&go] {
      while (!go.load()) std::this_thread::yield();
      connection().fireDidFailAuthorization(NaverReceiveType::unknownError);
    });
  }
  go = true;
  for (auto& racer : racers) racer.join();
  EXPECT_EQ(third.count(), 1u);
  EXPECT_EQ(ignoredCallbacks(), 3u);
}

class NaverLoginRoadTest : public NaverLoginModuleTest {
 protected:
  void SetUp() override {
    VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
    emulator.start();
    VeskPlatform::UIApplicationTesting::reset();
  }
  void TearDown() override {
    emulator.stop();
    NaverLoginModuleTest::TearDown();
  }
  void startWithServer() {
    auto file = VeskTesting::globalConfigFile();
    file["project"]["sdk_host_domain"] = emulator.baseUrl();
    start(file);
  }
  // The game hands an address it was opened with to the SDK.
  void openGameWith(const std::string& address) {
    facade().application(VeskPlatform::UIApplication::shared(), url(address),
                         json{{"sourceApplication", "naver"}});
  }
  VeskEmulator::Emulator emulator;
};

TEST_F(NaverLoginRoadTest, TheNaverAppReturnsThroughTheOpenURLHookAndTheGameIsLoggedIn) {
  startWithServer();
  auto& application = VeskPlatform::UIApplication::shared();
  application.registerScheme(VeskPlatform::NaverThirdPartyLoginConnection::kNaverAppScheme);

  facade().accountLogin(R"({"accountType":"54"})", nullptr);
  EXPECT_EQ(application.openedURLs(), Strings{"naversearchthirdlogin://thirdPartyLoginPage"});
  EXPECT_EQ(KitCallLog::calls("Naver").back()["args"]["via"], "naverApp");

  // Addresses that are not the connection's own change nothing.
  openGameWith("otherscheme://thirdPartyLoginResult?code=0&authCode=x");
  openGameWith("vesknaver://elsewhere?code=0&authCode=x");
  VeskPlatform::MainQueue::shared().drain();
  EXPECT_EQ(delegate->callNames(), Strings{"onInitNotifierSuccess"});

  openGameWith("vesknaver://thirdPartyLoginResult?version=2&code=0&authCode=c0de");
  ASSERT_TRUE(waitForCalls(*delegate, 2));
  EXPECT_EQ(delegate->callNames(), (Strings{"onInitNotifierSuccess", "onAccountLoginSuccess"}));
  // The server was given the Naver access token of the sign-in.
  const auto logins = emulator.requests("/uchannel/auth/login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].params["app_channel"], "54");
  EXPECT_EQ(logins[0].params["auth_token"], "naver-at-c0de");
  // The return address carries the authorisation code: the kit's record keeps only the outcome.
  EXPECT_EQ(KitCallLog::calls("Naver").back()["args"], (json{{"code", "0"}}));
  EXPECT_TRUE(logs.containing("c0de").empty());
}

TEST_F(NaverLoginRoadTest, ACancelledAuthorisationInTheLoginPageFailsTheGamesLogin) {
  startWithServer();  // the Naver app is not installed: the in-app page is used
  facade().accountLogin(R"({"accountType":"54"})", nullptr);
  EXPECT_EQ(KitCallLog::calls("Naver").back()["args"]["via"], "inAppBrowser");
  openGameWith("vesknaver://thirdPartyLoginResult?version=2&code=user_cancel");
  ASSERT_TRUE(waitForCalls(*delegate, 2));
  EXPECT_EQ(delegate->calls()[1].name, "onAccountLoginFailureWithResult");
  EXPECT_EQ(VeskTesting::failurePart(delegate->calls()[1].argument),
            VeskTesting::failure(VeskCode::LoginFailed, "授权失败"));
  EXPECT_TRUE(emulator.requests("/uchannel/").empty());
  // A second return of the same page answers nobody.
  openGameWith("vesknaver://thirdPartyLoginResult?version=2&code=user_cancel");
  VeskPlatform::MainQueue::shared().drain();
  EXPECT_EQ(delegate->calls().size(), 2u);
  EXPECT_EQ(ignoredCallbacks(), 1u);
}

}  // namespace
