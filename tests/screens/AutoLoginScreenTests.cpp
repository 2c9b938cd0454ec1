// The auto-login banner against the server emulator: a returning player's token login shows the
// banner, the banner time runs on the manual clock, and the session verification decides what the
// game, the player and the modules are told; the banner's switch button, its display time, its
// layout, and a page that appears again.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/Controller/AutoLoginController.h"
#include "China/Controller/ChangeAccountController.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/DateExtensions.h"
#include "VeskAPI/EventDispatcher.h"
#include "VeskAPI/LoginFailedEvent.h"
#include "VeskAPI/LoginSuccessfulEvent.h"
#include "VeskAPI/OCTool.h"
#include "VeskAPI/RegistFailedEvent.h"
#include "VeskAPI/RegistSuccessfulEvent.h"
#include "VeskAPI/ThinkingDataManager.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/UtilSigning.h"
#include "payment/PayTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Device.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "platform/uikit/UIScreen.h"
#include "screens/ScreenTestSupport.h"

using namespace VeskAPI;
using nlohmann::json;
using VeskPlatform::CGRect;
using VeskPlatform::MainQueue;

namespace {

const char* const kVerifyPath = "/account/sdk/verify-session/";

std::string failureResult(std::int64_t code, const std::string& msg) {
  return "loginFailure " +
         json{{"channel", {{"code", 999}, {"msg", ""}}}, {"sdk", {{"code", code}, {"msg", msg}}}}
             .dump();
}

class AutoLoginScreen : public VeskTesting::ChinaScreenTest {
 protected:
  // Starts the SDK; the game's callbacks and the login events are written down in one timeline,
  // each event with the account kind and the passport id its record held when it was posted.
  void begin() {
    delegate->onCall = [this](const std::string& call) {
      timeline.push_back(call.substr(0, call.find(' ')));
    };
    ASSERT_NO_FATAL_FAILURE(ChinaScreenTest::begin());
    recordEvent<LoginSuccessfulEvent>();
    recordEvent<RegistSuccessfulEvent>();
    recordEvent<LoginFailedEvent>();
    recordEvent<RegistFailedEvent>();
  }
  void freshRound() {
    ChinaScreenTest::freshRound();
    timeline.clear();
  }
  template <class Event>
  void recordEvent() {
    EventDispatcher::shared().registerHandler<Event>([this](const std::shared_ptr<Event>& event) {
      timeline.push_back(std::string(Event::eventName()) + " " +
                         event->accountType.value_or("<none>") + " " + event->user->passportID());
    });
  }

  // A returning player the Passport server knows.
  VeskEmulator::PassportAccount addPlayer(const std::string& passportId) {
    VeskEmulator::PassportAccount account;
    account.passportId = account.phone = passportId;
    emulator.addAccount(account);
    return emulator.account(passportId).value_or(account);
  }
  // The player's saved token logs in; the banner is then on top.
  std::shared_ptr<AutoLoginController> bannerFor(const std::string& passportId) {
    user()->setToken(emulator.tokenFor(passportId).value_or(""));
    accounts().tokenLogin(user());
    EXPECT_TRUE(runUntil([&] { return topPageAs<AutoLoginController>() != nullptr; }));
    return topPageAs<AutoLoginController>();
  }
  std::size_t verifications() const { return emulator.requests(kVerifyPath).size(); }
  // Runs the main queue until the game has heard how the login ended.
  void awaitOutcome() {
    ASSERT_TRUE(runUntil([&] { return !delegate->calls().empty(); }));
    MainQueue::shared().drain();
  }
  // Replaces the configuration record by a changed copy.
  template <class Change>
  static void changeConfig(Change change) {
    auto changed = std::make_shared<ConfigModel>(*configModel());
    change(*changed);
    setConfigModel(changed);
  }
  static double toastSeconds(const std::string& text) {
    for (const auto& op : VeskPlatform::ProgressHUDTesting::history()) {
      if (op.kind == VeskPlatform::ProgressHUDTesting::Operation::Kind::showInfo && op.text == text)
        return op.seconds;
    }
    return -1;
  }

  Strings timeline;
};

TEST_F(AutoLoginScreen, AReturningPlayerIsGreetedVerifiedAndReportedToTheGame) {
  ASSERT_NO_FATAL_FAILURE(begin());
  const auto player = addPlayer("13800138010");
  freshRound();
  std::weak_ptr<AutoLoginController> banner = bannerFor(player.passportId);
  ASSERT_FALSE(banner.expired());

  // The banner greets the player; nothing is verified or reported during the banner time.
  EXPECT_EQ(pages(*root), Strings{"AutoLoginController"});
  EXPECT_TRUE(showsText("欢迎回来:13800138010"));
  EXPECT_TRUE(showsText("切换账号"));
  advance(2.9);
  EXPECT_EQ(verifications(), 0u);
  EXPECT_TRUE(delegate->calls().empty());
  const std::string token = user()->token();

  // Time is up: the pages go at once, the verification goes out.
  advance(0.1);
  EXPECT_TRUE(pages(*root).empty());
  EXPECT_TRUE(root->view()->subviews().empty());
  ASSERT_NO_FATAL_FAILURE(awaitOutcome());

  EXPECT_EQ(timeline, (Strings{"loginSuccess", "LoginSuccessfulEvent Phone 13800138010"}));
  EXPECT_EQ(toasts(), Strings{"登录成功"});
  EXPECT_EQ(toastSeconds("登录成功"), 1);
  EXPECT_EQ(stepsOfRound(), (Strings{"1179 tq_switch_page_open", "1112 tq_login_do_login_success",
                                     "1012 login_success"}));
  // The analytics instance is logged in with the game-side user id.
  EXPECT_EQ(ThinkingDataManager::sdkInstance()->accountId(), "cp" + player.uid);
  // The record keeps the login and takes the session.
  EXPECT_EQ(user()->cpUid(), "cp" + player.uid);
  EXPECT_EQ(user()->qjUid(), "u" + player.uid);
  EXPECT_FALSE(user()->verifySign().empty());
  EXPECT_GT(user()->verifyTimestamp(), 0);
  EXPECT_TRUE(user()->isLogin());
  EXPECT_EQ(user()->token(), token);
  // Once the reply is handled nothing holds the page any more.
  EXPECT_TRUE(banner.expired());

  // The request as the server got it (its signature is checked there: no rejection).
  ASSERT_EQ(verifications(), 1u);
  const auto sent = emulator.requests(kVerifyPath).back();
  EXPECT_EQ(sent.method, "POST");
  const auto config = configModel();
  const json expected = {
      {"app_channel", config->sdk_channel_id},
      {"app_channel_name", config->sdk_channel_name},
      {"app_id", "1001"},
      {"app_type", config->sdk_channel_id},
      {"auth_token", token},
      {"build_number", config->ZtBuildNumber},
      {"client_info", Util::clientInfoJson()},
      {"client_plat", "iOS"},
      {"data_distinct_id", ThinkingDataManager::getThinkingDistinctID().value_or("")},
      {"device_id", Util::deviceID()},
      {"ext_data", R"({"version":"5.2.0"})"},
      {"package_name", config->package_name},
      {"phone_brand", Util::deviceBrand()},
      {"phone_model", Util::deviceModel() + VeskPlatform::Device::current().systemVersion},
      {"release_version", "7"},
      {"request_timestamp",
       std::to_string(toMilliseconds(VeskPlatform::Clock::current()->wallNow()))},
      {"sdk_version", "5.2.0"},
      {"uid", player.uid},
  };
  json unsignedParams = sent.params;
  const std::string sign = unsignedParams.value("sign", "");
  unsignedParams.erase("sign");
  EXPECT_EQ(unsignedParams, expected);
  EXPECT_EQ(sign, Util::getSignStringWithDict(expected));
  EXPECT_EQ(config->sdk_channel_id, "ios_varloskApple");
  EXPECT_FALSE(sent.params.value("data_distinct_id", "").empty());
}

TEST_F(AutoLoginScreen, TheBannerStaysForTheConfiguredTime) {
  // The configuration serves 5 seconds; the other rounds change the record the page reads.
  VeskEmulator::AppSettings app;
  app.channelConfig = {{"switch_account_display_time", "5"}};
  emulator.addApp(app);
  ASSERT_NO_FATAL_FAILURE(begin());
  addPlayer("13800138010");
  const struct {
    const char* name;
    std::optional<std::optional<std::string>> displayTime;  // nothing: as served
    double seconds;
    bool warned;
  } cases[] = {
      {"served 5", std::nullopt, 5, false},
      {"absent", std::optional<std::string>(), 3, false},
      {"2.5", std::optional<std::string>("2.5"), 2.5, false},
      {"not a number", std::optional<std::string>("soon"), 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.displayTime)
      changeConfig([&](ConfigModel& config) { config.display_time = *c.displayTime; });
    freshRound();
    const auto warningsBefore = logs->containing("自动登录展示时间不是数字").size();
    const auto sentBefore = verifications();
    ASSERT_NE(bannerFor("13800138010"), nullptr);
    EXPECT_EQ(logs->containing("自动登录展示时间不是数字").size() - warningsBefore,
              c.warned ? 1u : 0u);
    advance(c.seconds - 0.01);
    EXPECT_EQ(verifications(), sentBefore);
    EXPECT_FALSE(pages(*root).empty());
    advance(0.01);
    EXPECT_TRUE(pages(*root).empty());
    ASSERT_NO_FATAL_FAILURE(awaitOutcome());
    EXPECT_EQ(delegate->calls(), Strings{"loginSuccess"});
    EXPECT_EQ(verifications(), sentBefore + 1);
  }
}

TEST_F(AutoLoginScreen, AFailedVerificationReportsOnceShowsTheLoginPagesAndSignsOut) {
  // Replies the emulator would not give, each from a server in front of it that keeps its checks.
  VeskTesting::ForwardingServer numeric(emulator.port());
  numeric.rewrite("verify-session", [](json& reply) { reply["code"] = 0; });
  VeskTesting::ForwardingServer lettered(emulator.port());
  lettered.rewrite("verify-session", [](json& reply) {
    reply = {{"code", "E42"}, {"reason", "session store busy"}};
  });
  ASSERT_NO_FATAL_FAILURE(begin());
  addPlayer("13800138010");
  const std::string emulatorAddress = configModel()->sdk_host_domain;

  VeskEmulator::Fault drop;
  drop.closeConnection = true;
  const auto code = [](const std::string& serverCode) {
    VeskEmulator::Fault fault;
    fault.serverCode = serverCode;
    return fault;
  };
  const struct {
    const char* name;
    std::optional<VeskEmulator::Fault> fault;
    const VeskTesting::ForwardingServer* server;  // null: the emulator itself
    std::optional<std::string> result;            // nothing: code 400 with the network error's text
    Strings toasts;
    const char* level;
  } cases[] = {
      {"no network", drop, nullptr, std::nullopt, {"网络错误"}, "error"},
      {"refused",
       code("1007"),
       nullptr,
       failureResult(1007, "injected failure"),
       {"injected failure"},
       "warning"},
      {"negative code",
       code("-2"),
       nullptr,
       failureResult(-2, "injected failure"),
       {"injected failure"},
       "warning"},
      {"success code without session",
       code("0"),
       nullptr,
       failureResult(400, "The SDK server's reply carries no session."),
       {},
       "warning"},
      {"numeric code",
       std::nullopt,
       &numeric,
       failureResult(400, "The SDK server's reply could not be decoded."),
       {},
       "error"},
      {"code that is no number",
       std::nullopt,
       &lettered,
       failureResult(400, "session store busy"),
       {"session store busy"},
       "warning"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    changeConfig([&](ConfigModel& config) {
      config.sdk_host_domain = c.server ? c.server->baseUrl() : emulatorAddress;
    });
    if (c.fault) emulator.injectFault(kVerifyPath, *c.fault);
    freshRound();
    const auto sentBefore = verifications();
    const auto logLine = std::string("验证 QJSession 失败 step2");
    const auto linesBefore = logs->containing(logLine).size();
    ASSERT_NE(bannerFor("13800138010"), nullptr);
    advance(3);
    ASSERT_NO_FATAL_FAILURE(awaitOutcome());

    const auto calls = delegate->calls();
    ASSERT_EQ(calls.size(), 1u);
    if (c.result) {
      EXPECT_EQ(calls[0], *c.result);
    } else {
      const json result = json::parse(calls[0].substr(calls[0].find(' ') + 1));
      EXPECT_EQ(result["sdk"]["code"], 400);
      EXPECT_FALSE(result["sdk"]["msg"].get<std::string>().empty());
      EXPECT_EQ(result["channel"], (json{{"code", 999}, {"msg", ""}}));
    }
    EXPECT_EQ(toasts(), c.toasts);
    EXPECT_EQ(pages(*root), Strings{"LoginNaviController"});
    // The modules hear of the failure while the record still holds the login; then it is gone.
    EXPECT_EQ(timeline, (Strings{"loginFailure", "LoginFailedEvent Phone 13800138010"}));
    // The login page shown again tracks its opening tab.
    EXPECT_EQ(stepsOfRound(), (Strings{"1179 tq_switch_page_open", "1112 tq_login_do_login_success",
                                       "1013 login_fail", "1116 tq_login_show_sms_tab"}));
    EXPECT_TRUE(user()->token().empty());
    EXPECT_TRUE(user()->passportID().empty());
    EXPECT_FALSE(user()->isLogin());
    CHUserModel stored;
    stored.load();
    EXPECT_TRUE(stored.token().empty());
    EXPECT_EQ(verifications(), sentBefore + 1);  // sent once, never again
    ASSERT_TRUE(runUntil([&] { return logs->containing(logLine).size() > linesBefore; }));
    const auto line = logs->containing(logLine).back();
    EXPECT_NE(line.find(std::string("level=") + c.level), std::string::npos) << line;
  }
}

TEST_F(AutoLoginScreen, ARegistrationEndsWithTheRegistrationEvents) {
  ASSERT_NO_FATAL_FAILURE(begin());
  const std::string password = "s3cret-Pass";
  VeskEmulator::PassportAccount account;
  account.passportId = account.phone = "13800138020";
  account.passwordDigest = OCTool::signEncode(password).value_or("");
  emulator.addAccount(account);  // no identity card on file: the login counts as a registration

  const struct {
    const char* name;
    std::optional<std::string> serverCode;
    Strings timeline;
  } cases[] = {
      {"verified", std::nullopt, {"loginSuccess", "RegistSuccessfulEvent Phone 13800138020"}},
      {"refused", "1007", {"loginFailure", "RegistFailedEvent Phone 13800138020"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.serverCode) {
      VeskEmulator::Fault fault;
      fault.serverCode = *c.serverCode;
      emulator.injectFault(kVerifyPath, fault);
    }
    freshRound();
    accounts().accountLogin(account.passportId, password, "", std::nullopt);
    ASSERT_TRUE(runUntil([&] { return topPageAs<AutoLoginController>() != nullptr; }));
    ASSERT_TRUE(user()->isRegist());
    advance(3);
    ASSERT_NO_FATAL_FAILURE(awaitOutcome());
    // The event comes after the game's callback, before the reply's handling ends.
    EXPECT_EQ(timeline, c.timeline);
  }
}

TEST_F(AutoLoginScreen, SwitchingAccountsStopsTheBannerWithoutVerifyingOrReporting) {
  ASSERT_NO_FATAL_FAILURE(begin());
  addPlayer("13800138010");
  freshRound();
  const auto banner = bannerFor("13800138010");
  ASSERT_NE(banner, nullptr);
  advance(2);
  tap("切换账号");

  EXPECT_EQ(pages(*root), (Strings{"AutoLoginController", "ChangeAccountController"}));
  EXPECT_FALSE(banner->timer()->isValid());
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1179 tq_switch_page_open", "1112 tq_login_do_login_success",
                     "1171 tq_user_page_open", "1174 tq_switch_do_switch_account"}));
  advance(60);
  EXPECT_EQ(verifications(), 0u);
  EXPECT_TRUE(delegate->calls().empty());
  EXPECT_TRUE(toasts().empty());
  EXPECT_TRUE(timeline.empty());
  EXPECT_EQ(topPageAs<ChangeAccountController>() != nullptr, true);
  EXPECT_TRUE(user()->isLogin());
}

TEST_F(AutoLoginScreen, ABannerThatAppearsAgainVerifiesOnlyOnce) {
  ASSERT_NO_FATAL_FAILURE(begin());
  addPlayer("13800138010");

  // Back from the switching page: a new banner time, one verification.
  freshRound();
  auto banner = bannerFor("13800138010");
  ASSERT_NE(banner, nullptr);
  tap("btnChange");
  advance(1);
  ASSERT_NE(navigation()->popViewController(false), nullptr);
  EXPECT_EQ(topPage(), banner);
  advance(2.9);
  EXPECT_EQ(verifications(), 0u);
  advance(0.1);
  ASSERT_NO_FATAL_FAILURE(awaitOutcome());
  EXPECT_EQ(verifications(), 1u);
  EXPECT_EQ(delegate->calls(), Strings{"loginSuccess"});

  // Appearing again while its timer runs, or after the verification went out: still one
  // verification and one login success.
  freshRound();
  banner = bannerFor("13800138010");
  ASSERT_NE(banner, nullptr);
  advance(1);
  banner->viewWillAppear(false);
  advance(3);
  ASSERT_NO_FATAL_FAILURE(awaitOutcome());
  banner->viewWillAppear(false);
  advance(10);
  settle();
  EXPECT_EQ(verifications(), 2u);
  EXPECT_EQ(delegate->calls(), Strings{"loginSuccess"});
  EXPECT_EQ(toasts(), Strings{"登录成功"});
  EXPECT_EQ(timeline, (Strings{"loginSuccess", "LoginSuccessfulEvent Phone 13800138010"}));
}

TEST_F(AutoLoginScreen, TheBannerSitsAtTheTopOfTheScreen) {
  ASSERT_NO_FATAL_FAILURE(begin());
  addPlayer("13800138010");
  VeskPlatform::UIScreen::setStatusBarHeight(20);
  const double screenWidth = VeskPlatform::UIScreen::mainBounds().width;
  const struct {
    const char* orientation;
    CGRect banner;
  } cases[] = {
      {"1", {(screenWidth - 383) / 2, 0, 383, 42}},
      {"0", {(screenWidth - 320) / 2, 20, 320, 42}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    changeConfig([&](ConfigModel& config) { config.sdk_orientation = c.orientation; });
    freshRound();
    const auto banner = bannerFor("13800138010");
    ASSERT_NE(banner, nullptr);
    banner->view()->layoutIfNeeded();
    EXPECT_EQ(banner->autoLoginView()->frame(), c.banner);
    EXPECT_EQ(banner->lbPhone()->frame().minX(), 15);
    EXPECT_EQ(banner->lbPhone()->center().y, 21);
    EXPECT_EQ(banner->btnChange()->frame().maxX(), c.banner.width - 15);
    EXPECT_EQ(banner->btnChange()->center().y, 21);
    EXPECT_TRUE(banner->view()->layoutWarnings().empty());
    // Only the banner: no card, title or agreement line.
    EXPECT_FALSE(showsText("VARLOSK通行证"));
    EXPECT_EQ(banner->view()->subviews().size(), 1u);
    advance(3);
    ASSERT_NO_FATAL_FAILURE(awaitOutcome());
  }
}

}  // namespace
