// The China flavour's game operations after its start-up, through the facade and against the
// server emulator: login by token and by first screen, the Passport configuration asked again at
// login, user information, logout, pay, share, account deletion and user centre.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/CHAccountService.h"
#include "China/GlobalPassportConfig.h"
#include "China/VeskViewController.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/EventDispatcher.h"
#include "VeskAPI/LoginStartEvent.h"
#include "VeskAPI/LogoutEvent.h"
#include "VeskAPI/PassportResponse.h"
#include "facade/ChinaTestSupport.h"
#include "payment/FakeStoreDriver.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "platform/uikit/UIActivityViewController.h"

using namespace VeskAPI;
using nlohmann::json;
using ::testing::HasSubstr;
using VeskPlatform::MainQueue;
using VeskPlatform::ProgressHUDTesting;
using VeskPlatform::UIViewController;
using VeskTesting::ChinaTest;
using VeskTesting::FakeStoreDriver;

namespace {

// Spliced into the expected answers, which are compared as whole text. It carries no outer braces,
// so each user puts "{" before it and a comma and the remaining keys after it. Key order matters
// here: "channel" has to come first, ahead of "order", "product" and "sdk".
const char* const kNoChannel = R"("channel":{"code":999,"msg":""})";

// Two user records are in play. user() is the live one held by the account service, and changing
// it takes effect at once. saveLogin() writes through a separate object, so a test has to call it
// before startAndSettle(), whose start-up loads the stored login into the live record.
class ChinaOperations : public ChinaTest {
 protected:
  // A saved login, as an earlier session leaves it.
  static void saveLogin(const std::string& passportId, const std::string& token) {
    CHUserModel saved;
    saved.setPassportID(passportId);
    saved.setToken(token);
    saved.save();
  }
  static const std::shared_ptr<CHUserModel>& user() {
    return CHAccountService::shared().currentUser();
  }
  // The steps tracked from the last "tq_login_start" on.
  static std::vector<std::string> stepsOfLastLogin() {
    // The copy is searched backwards, so earlier logins in the same test are skipped. base() of a
    // reverse iterator points one past its match, hence the minus one: for {a, start, b} the
    // search stops at index 1, base() is index 2, and the result is {start, b}. With no match the
    // result is empty, so a comparison fails instead of reading out of range.
    auto all = steps();
    auto start = std::find(all.rbegin(), all.rend(), "1111 tq_login_start");
    if (start == all.rend()) return {};
    return {start.base() - 1, all.end()};
  }
  // Draining the main queue is enough only when the login needs no server reply. Tests that wait
  // for the emulator use runUntil or loginUntilAnswered instead.
  void login(const std::shared_ptr<UIViewController>& root) {
    DaduDID::shared().accountLogin("{}", root);
    MainQueue::shared().drain();
  }
};

TEST_F(ChinaOperations, ASavedTokenLogsInWithoutAScreenAndOpensTheAutoLoginPage) {
  VeskEmulator::PassportAccount player;
  player.passportId = player.phone = "13800138001";
  emulator.addAccount(player);
  // The emulator has to know the account before it is asked for a token, so addAccount comes
  // first. The same token is stored as the saved login, which lets the emulator accept it later.
  const std::string saved = emulator.tokenFor(player.passportId).value_or("");
  saveLogin(player.passportId, saved);
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  EXPECT_EQ(user()->token(), saved);  // loaded by the start-up

  std::vector<std::string> started;
  EventDispatcher::shared().registerHandler<LoginStartEvent>(
      [&](const std::shared_ptr<LoginStartEvent>& event) {
        // The account type is optional; the placeholder turns a missing one into a readable
        // mismatch in the comparison below.
        started.push_back(event->accountType.value_or("<none>"));
      });
  auto root = std::make_shared<UIViewController>();
  DaduDID::shared().accountLogin("{}", root);
  EXPECT_TRUE(pages(*root).empty());  // no screen while the token is checked
  // The start event is the signal that the reply has been handled, so the page, record and step
  // checks have to follow this wait. It is an ASSERT because none of them means anything if the
  // event never comes.
  ASSERT_TRUE(runUntil([&] { return !started.empty(); }));

  EXPECT_EQ(started, std::vector<std::string>{"Phone"});
  EXPECT_EQ(gameRootController(), root);
  EXPECT_EQ(pages(*root), std::vector<std::string>{"AutoLoginController"});
  EXPECT_TRUE(logged("token登录"));
  EXPECT_EQ(emulator.requests("/passport/v3/loginByToken").size(), 1u);
  // The record holds the reply's login, saved; the session check is still to come.
  EXPECT_FALSE(user()->token().empty());
  EXPECT_EQ(user()->passportID(), player.passportId);
  EXPECT_TRUE(user()->isLogin());
  EXPECT_FALSE(user()->isRegist());
  // A fresh record read from storage shows that the token was really saved and not just set on the
  // live record.
  CHUserModel stored;
  stored.load();
  EXPECT_EQ(stored.token(), user()->token());
  // The China step comes first, the facade's after it, then the auto-login banner's opening as
  // the Passport answer shows it, and the Passport answer's step last.
  EXPECT_EQ(stepsOfLastLogin(), (std::vector<std::string>{"1111 tq_login_start", "1011 login_start",
                                                          "1179 tq_switch_page_open",
                                                          "1112 tq_login_do_login_success"}));
  EXPECT_TRUE(delegate->calls().empty());  // the auto-login page completes the login
}

TEST_F(ChinaOperations, TokenLoginFailuresReachTheGame) {
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  // Each row is handed straight to tokenLogin, without a request. An outcome holds a response
  // first and an error second, and each row fills just one of them.
  struct Case {
    const char* name;
    Result<PassportResponse> outcome;
    std::string result;
    std::vector<std::string> toasts;
  };
  PassportResponse refused;
  refused.code = 215;
  refused.msg = "登录已过期";
  // A refusal passes on the server's own code and message, 215 here, and shows that message as a
  // toast. A failed request hides the error's text "offline" behind code 400 and a fixed message,
  // and shows no toast at this level; the toast for that case belongs to the network call, as the
  // next test shows.
  const std::vector<Case> cases = {
      {"Passport refuses",
       {refused, std::nullopt},
       std::string("{") + kNoChannel + R"(,"sdk":{"code":215,"msg":"登录已过期"}})",
       {"登录已过期"}},
      {"request failed",
       {std::nullopt, APIError{"offline"}},
       std::string("{") + kNoChannel + R"(,"sdk":{"code":400,"msg":"网络错误"}})",
       {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Calls and toasts pile up across rows, so both are cleared for the exact comparisons below to
    // see this row alone.
    delegate->clear();
    ProgressHUDTesting::reset();
    CHAccountService::shared().tokenLogin(test.outcome);
    MainQueue::shared().drain();
    EXPECT_EQ(delegate->calls(), std::vector<std::string>{"loginFailure " + test.result});
    EXPECT_EQ(toasts(), test.toasts);
    EXPECT_EQ(gameRootController(), nullptr);  // nothing was shown
  }
  // The refusal is tracked as a failed automatic login.
  const json failed = lastStep("tq_login_do_login_fail");
  ASSERT_FALSE(failed.is_null());
  EXPECT_EQ(failed["sdk_login_fail_code"], 215);
  EXPECT_EQ(failed["sdk_login_fail_msg"], "登录已过期");
  EXPECT_EQ(failed["is_auto_login"], true);
}

TEST_F(ChinaOperations, ATokenLoginWhoseRequestFailsReportsANetworkError) {
  // The token need not be one the emulator knows, because the connection is closed before any
  // verdict on it is returned.
  saveLogin("13800138001", "any-token");
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  VeskEmulator::Fault drop;
  drop.closeConnection = true;
  emulator.injectFault("/passport/v3/loginByToken", drop);
  ProgressHUDTesting::reset();
  auto root = std::make_shared<UIViewController>();
  ASSERT_TRUE(loginUntilAnswered(root));
  EXPECT_EQ(delegate->calls(),
            std::vector<std::string>{std::string("loginFailure {") + kNoChannel +
                                     R"(,"sdk":{"code":400,"msg":"网络错误"}})"});
  EXPECT_EQ(toasts(), std::vector<std::string>{"网络错误"});  // the call's own, once
  // The failure does not leave the player without a way in: the game is told, and the login page
  // opens on the controller as well. In the test above nothing opens because no controller was
  // ever given.
  EXPECT_EQ(pages(*root), std::vector<std::string>{"LoginNaviController"});
}

TEST_F(ChinaOperations, WithoutATokenTheFirstScreenFollowsTheSwitches) {
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  // Held by value so that each row starts from the served configuration and changes a single
  // switch in its own copy.
  const ConfigModel served = *configModel();
  struct Case {
    bool forbidOneClickLogin, isOneClickLogin, isOneClickResetPassword;
    std::string page;
  };
  // The forbidding switch wins over both others, as the first row shows. Otherwise both one-click
  // flags together lead to the password page, while either one alone leads to the plain one-click
  // page.
  const std::vector<Case> cases = {
      {true, true, true, "LoginNaviController"},
      {false, true, true, "OneClickPwdLoginController"},
      {false, true, false, "OneClickLoginController"},
      {false, false, true, "OneClickLoginController"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.page + (test.forbidOneClickLogin ? " forbidden" : "") +
                 (test.isOneClickLogin ? " one-click" : "") +
                 (test.isOneClickResetPassword ? " reset" : ""));
    auto config = std::make_shared<ConfigModel>(served);
    config->forbidOneClickLogin = test.forbidOneClickLogin;
    setConfigModel(config);
    // The two flags live on the shared record and service and outlast a row, so both are set every
    // time, even to false.
    user()->setIsOneClickLogin(test.isOneClickLogin);
    CHAccountService::shared().setIsOneClickResetPassword(test.isOneClickResetPassword);
    auto root = std::make_shared<UIViewController>();
    login(root);
    EXPECT_EQ(pages(*root), std::vector<std::string>{test.page});
    // The login pages open on their phone tab, which is tracked as they load, as is the
    // one-click password page; the carrier kit's page shows over the one-click page.
    std::vector<std::string> expected{"1111 tq_login_start"};
    // Order tells when a step is tracked. Steps of a page that loads within the China login land
    // before login_start, and the carrier page's step lands after it. The second row thus gives
    // 1111, 1221, 1011 and the third 1111, 1011, 1202.
    if (test.page == "LoginNaviController") expected.push_back("1116 tq_login_show_sms_tab");
    if (test.page == "OneClickPwdLoginController") {
      expected.push_back("1221 tq_one_click_pwd_login_start");
    }
    expected.push_back("1011 login_start");
    if (test.page == "OneClickLoginController") {
      expected.push_back("1202 tq_open_one_click_login_success");
    }
    EXPECT_EQ(stepsOfLastLogin(), expected);
  }
  EXPECT_TRUE(delegate->calls().empty());
  EXPECT_TRUE(emulator.requests("/passport/v3/loginByToken").empty());

  // A login without the game's controller cannot show anything and fails at once.
  const auto kept = gameRootController();
  DaduDID::shared().accountLogin("{}", nullptr);
  EXPECT_EQ(
      delegate->calls(),
      std::vector<std::string>{std::string("loginFailure {") + kNoChannel +
                               R"(,"sdk":{"code":100010,"msg":"登录失败，缺少游戏视图控制器"}})"});
  EXPECT_EQ(gameRootController(), kept);
}

TEST_F(ChinaOperations, ALoginAsksForAMissingPassportConfigurationAgain) {
  VeskEmulator::Fault drop;
  drop.closeConnection = true;
  drop.count = 2;  // the start-up's request and the first login's
  emulator.injectFault("/passport/v3/config", drop);
  // Start-up still settles when the configuration request is dropped; the gap only shows at login,
  // which needs the configuration before it can choose a screen.
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  EXPECT_TRUE(logged("Get passport config false"));
  ASSERT_FALSE(isPassportConfigLoaded());

  const std::string failure = std::string("loginFailure {") + kNoChannel +
                              R"(,"sdk":{"code":100010,"msg":"配置加载失败,请重试"}})";
  // Both ways of failing must look the same to the game: one failure with code 100010, no page,
  // and the configuration still not loaded, so that the next login asks again. Only the first
  // toast differs, and it is the caller's to name.
  auto attempt = [&](const std::vector<std::string>& expectedToasts) {
    delegate->clear();
    ProgressHUDTesting::reset();
    auto root = std::make_shared<UIViewController>();
    EXPECT_TRUE(loginUntilAnswered(root));
    EXPECT_EQ(delegate->calls(), std::vector<std::string>{failure});
    EXPECT_EQ(toasts(), expectedToasts);
    EXPECT_TRUE(pages(*root).empty());
    EXPECT_FALSE(isPassportConfigLoaded());
  };
  {
    SCOPED_TRACE("request failed");
    attempt({"网络错误", "配置加载失败,请重试"});
  }
  {
    SCOPED_TRACE("configuration refused");
    VeskEmulator::Fault refuse;
    // Here a reply does arrive, but its server code makes the login treat it as a refusal, unlike
    // the dropped connection before.
    refuse.serverCode = "0";
    emulator.injectFault("/passport/v3/config", refuse);
    attempt({"injected failure", "配置加载失败,请重试"});  // the reply's message first
  }
  // One request from start-up and one from each of the two failed logins; a login does not retry
  // by itself.
  EXPECT_EQ(emulator.requests("/passport/v3/config").size(), 3u);

  // Once the configuration comes, the login goes on to its first screen.
  delegate->clear();
  auto root = std::make_shared<UIViewController>();
  DaduDID::shared().accountLogin("{}", root);
  ASSERT_TRUE(runUntil([&] { return !pages(*root).empty(); }));
  EXPECT_EQ(pages(*root), std::vector<std::string>{"LoginNaviController"});
  EXPECT_TRUE(isPassportConfigLoaded());
  EXPECT_TRUE(delegate->calls().empty());
}

TEST_F(ChinaOperations, UserInformationAndLogoutTwice) {
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  // The answer is compared as text, so key order and types count: the timestamp is a bare number,
  // the rest are strings. The channel is filled in even with nobody logged in.
  EXPECT_EQ(DaduDID::shared().getUserInfo(),
            R"({"certification":"","channelid":"ios_varloskApple","cpUid":"","token":"","uid":"",)"
            R"("verifySign":"","verifyTimestamp":0})");

  user()->setQjUid("q-1");
  user()->setCpUid("cp-1");
  // Larger than a 32-bit integer can hold, so a narrowed timestamp would change the text expected
  // below.
  user()->setVerifyTimestamp(1700000000123);
  user()->setVerifySign("sig");
  user()->setCertification("2");
  user()->setToken("tok");
  user()->setPassportID("13800138001");
  user()->setIsLogin(true);
  user()->save();
  // "uid" comes from setQjUid. The passport ID set above appears nowhere in the answer.
  EXPECT_EQ(DaduDID::shared().getUserInfo(),
            R"({"certification":"2","channelid":"ios_varloskApple","cpUid":"cp-1","token":"tok",)"
            R"("uid":"q-1","verifySign":"sig","verifyTimestamp":1700000000123})");

  // Handlers see the record before it is signed out.
  std::vector<std::string> tokensSeen;
  EventDispatcher::shared().registerHandler<LogoutEvent>(
      [&](const std::shared_ptr<LogoutEvent>& event) {
        // The token is copied out inside the handler, because the logout clears the record
        // afterwards.
        tokensSeen.push_back(event->user->token());
      });
  DaduDID::shared().accountLogout();
  DaduDID::shared().accountLogout();
  // A second logout is no error: handlers run again, now seeing an empty token, and the game gets
  // another success.
  EXPECT_EQ(tokensSeen, (std::vector<std::string>{"tok", ""}));
  EXPECT_EQ(delegate->calls(), (std::vector<std::string>{"logoutSuccess", "logoutSuccess"}));
  EXPECT_FALSE(user()->isLogin());
  EXPECT_EQ(user()->token(), "");
  EXPECT_EQ(user()->passportID(), "");
  CHUserModel stored;
  stored.load();
  EXPECT_EQ(stored.token(), "");
  EXPECT_EQ(stored.passportID(), "");
  EXPECT_TRUE(emulator.requests("/passport/").size() == 1u);  // the start-up's configuration only
}

TEST_F(ChinaOperations, PayAnswersBadOrdersAndHandsGoodOnesToThePaymentService) {
  FakeStoreDriver::install();
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  // One answer serves every bad order. Nothing is salvaged from the input, so the order IDs stay
  // empty and the product stays {} even where part of the text could be read.
  const std::string unreadable =
      std::string("payFailure {") + kNoChannel +
      R"(,"order":{"gameTradeNo":"","orderId":""},"product":{},"sdk":{"code":200050,"msg":"参数解析错误"}})";
  // The first six are not a JSON object at all: plain text, an array, nothing, a bare string, a
  // cut-off object, and a leading byte that UTF-8 does not allow. The last two are well-formed but
  // have paidAmount as a string or lack it, which is answered in the same way.
  for (const std::string order : {"abc", "[1]", "", "\"text\"", "{\"paidAmount\":6", "\xff{}",
                                  R"({"paidAmount":"6.00","totalAmount":6,"productUnitPrice":6})",
                                  R"({"totalAmount":6,"productUnitPrice":6})"}) {
    SCOPED_TRACE(order);
    delegate->clear();
    DaduDID::shared().pay(order);
    EXPECT_EQ(delegate->calls(), std::vector<std::string>{unreadable});
  }

  delegate->clear();
  DaduDID::shared().pay(
      R"({"paidAmount":6,"totalAmount":6,"productUnitPrice":6,"productId":"gem.60","gameTradeNo":"G-1"})");
  // The purchase starts: the store is asked for the product; nothing is answered yet.
  MainQueue::shared().drain();
  EXPECT_TRUE(delegate->calls().empty());
  EXPECT_EQ(FakeStoreDriver::current()->calls(), std::vector<std::string>{"query gem.60"});
  EXPECT_TRUE(toasts().empty());
  EXPECT_EQ(steps().back(), "2101 tq_pay_page_open");
}

TEST_F(ChinaOperations, ShareOffersOnlyTheSystemSheet) {
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  auto root = std::make_shared<UIViewController>();
  // Taken before the call so that the whole step list can be compared, which catches a step of any
  // name.
  const auto before = steps();
  DaduDID::shared().socialShare(DaduDIDShareOptions(2, "hi", std::nullopt), root);
  EXPECT_EQ(
      delegate->calls(),
      std::vector<std::string>{std::string("shareFailure {") + kNoChannel +
                               R"(,"sdk":{"code":300010,"msg":"分享失败：不支持的分享类型(2"}})"});
  const auto refused = logs->containing("不支持的分享类型");
  // Stops the test before the indexing below if the message was not logged exactly once.
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_THAT(refused[0], HasSubstr("level=error"));
  EXPECT_THAT(refused[0], HasSubstr("platform=2"));
  EXPECT_EQ(steps(), before);  // no analytics step
  EXPECT_EQ(root->presentedViewController(), nullptr);

  delegate->clear();
  DaduDID::shared().socialShare(
      DaduDIDShareOptions(DaduDIDShareOptions::Platform::system, "hi",
                          VeskPlatform::URL::make("https://example.com/game")),
      root);
  auto sheet = std::dynamic_pointer_cast<VeskPlatform::UIActivityViewController>(
      root->presentedViewController());
  ASSERT_NE(sheet, nullptr);
  // The test plays the player's part by finishing the sheet, which is what leads to the success
  // answer.
  sheet->finishCompleted("com.example.share");
  EXPECT_EQ(delegate->calls(), std::vector<std::string>{"shareSuccess"});
}

TEST_F(ChinaOperations, AccountDeletionNeedsALoginAndTheUserCentreNeedsNothing) {
  ASSERT_NO_FATAL_FAILURE(startAndSettle());
  ProgressHUDTesting::reset();
  DaduDID::shared().accountDelete("{}");
  // The toast is shown through the main queue, so it is looked for after draining. The game gets
  // no failure call for this, as the last check on the delegate confirms.
  MainQueue::shared().drain();
  EXPECT_EQ(toasts(), std::vector<std::string>{"请先登录"});
  EXPECT_EQ(gameRootController(), nullptr);

  auto root = std::make_shared<UIViewController>();
  DaduDID::shared().updateUserInfo(root);
  EXPECT_EQ(gameRootController(), root);
  EXPECT_EQ(pages(*root), std::vector<std::string>{"UserCenterController"});

  user()->setIsLogin(true);
  // accountDelete takes no controller; its page goes on top of the one kept by updateUserInfo, so
  // that call has to come first. The argument is not JSON, and the page opens all the same.
  DaduDID::shared().accountDelete("not read");
  EXPECT_EQ(pages(*root),
            (std::vector<std::string>{"UserCenterController", "AccountDeleteController"}));
  EXPECT_TRUE(delegate->calls().empty());

  // Without a controller the user centre shows in the kept one, which stays for later pages.
  DaduDID::shared().updateUserInfo(nullptr);
  EXPECT_EQ(gameRootController(), root);
  EXPECT_EQ(pages(*root),
            (std::vector<std::string>{"UserCenterController", "AccountDeleteController",
                                      "UserCenterController"}));
  EXPECT_TRUE(logs->containing("The root controller of game is Nil").empty());
}

}  // namespace
