// The carrier one-click login against the server emulator and the carrier kit stand-in: the page
// the kit draws from the SDK's configuration, the player's actions on it, every kit outcome and
// Passport reply with the page each one leads to, and the one-click password page that follows a
// password request; callbacks, toasts and analytics steps in order.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/Controller/LoginNaviController.h"
#include "China/Controller/OneClickLoginController.h"
#include "China/Controller/OneClickPwdLoginController.h"
#include "China/Controller/RealNameController.h"
#include "China/View/Base/AgreementText.h"
#include "VeskAPI/DaduDID.h"
#include "VeskAPI/OCTool.h"
#include "platform/kits/CarrierLoginKit.h"
#include "platform/kits/KitCallLog.h"
#include "screens/LoginPageSupport.h"
#include "screens/PassportReplies.h"

using namespace VeskAPI;
using nlohmann::json;
using VeskPlatform::CarrierLoginKit;
using VeskPlatform::KitCallLog;
using VeskPlatform::MainQueue;
using VeskPlatform::ViewFinder;

namespace {

using Strings = std::vector<std::string>;
using KitResult = CarrierLoginKit::Result;

const std::string kLoginTitle = "使用本机号码一键登录";
const std::string kConsentText = "请认真阅读【用户使用协议和隐私政策】后勾选";
const std::string kNetworkFailure =
    R"({"channel":{"code":999,"msg":""},"sdk":{"code":400,"msg":"网络错误"}})";

class OneClickScreen : public VeskTesting::LoginPageTest {
 protected:
  void SetUp() override {
    LoginPageTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(begin());
    config().forbidOneClickLogin = false;
    KitCallLog::reset();
  }

  static CarrierLoginKit& kit() { return CarrierLoginKit::shared(); }

  // Shows a new one-click page as the facade does; the kit's page has been answered.
  std::shared_ptr<OneClickLoginController> openOneClickPage() {
    auto page = std::make_shared<OneClickLoginController>();
    VeskViewController::present(page);
    MainQueue::shared().drain();
    return page;
  }
  // Opens the page, ticks the kit's box and presses its login button.
  std::shared_ptr<OneClickLoginController> pressKitLogin() {
    auto page = openOneClickPage();
    tap("carrierCheckBox");
    tap(kLoginTitle);
    EXPECT_TRUE(kit().loginPressed());
    return page;
  }
  // The carrier answers the pressed login from a thread of its own.
  void carrierAnswers(const KitResult& result) {
    bool answered = false;
    std::thread carrier([&] { answered = kit().completeLogin(result); });
    carrier.join();
    EXPECT_TRUE(answered);
  }
  // Waits for the Passport reply of a one-click login to be handled.
  void awaitReply(std::size_t dismissalsBefore) {
    ASSERT_TRUE(runUntil([&] { return VeskTesting::hudDismissals() > dismissalsBefore; }));
    MainQueue::shared().drain();
  }
  // A Passport refusal of the next one-click login: the code, and the number it names.
  void refuseNext(const std::string& code, const std::optional<std::string>& passportId) {
    VeskEmulator::Fault refusal;
    refusal.serverCode = code;
    refusal.replyMembers = {
        {"msg", "号码" + code}, {"hasBindedPhone", false}, {"forceBindPhone", false}};
    if (passportId) refusal.replyMembers["passportId"] = *passportId;
    emulator.injectFault("/passport/v3/oneClickLogin", refusal);
  }
  // The kit calls of the page since the test began, without the player's own.
  static Strings kitCalls() {
    Strings out;
    for (const auto& name : KitCallLog::callNames(CarrierLoginKit::kKitName)) {
      if (name != "player") out.push_back(name);
    }
    return out;
  }
  static json stepNamed(const std::string& name) { return lastStep(name); }
};

// The default road: the kit's page drawn from the SDK's configuration, the consent hint, the
// login started on the kit's page, the carrier's token from another thread exchanged at Passport
// with a rounded timestamp, and the auto-login banner that completes the login for the game.
TEST_F(OneClickScreen, LogsANewPlayerInWithTheCarrierToken) {
  const auto page = openOneClickPage();
  EXPECT_EQ(pages(*root), Strings{"OneClickLoginController"});
  ASSERT_NE(kit().authPage(), nullptr);
  for (const std::string& text : Strings{"VARLOSK通行证", "138****0000", kLoginTitle,
                                         "使用未注册过本平台的手机号登录，将会视为注册账号",
                                         "其他类型账号登录/注册", "5.2.0"}) {
    EXPECT_TRUE(showsText(text)) << text << " not in\n" << outline();
  }

  // Without the box ticked the kit only shows the SDK's hint, which fades after two seconds.
  tap(kLoginTitle);
  EXPECT_TRUE(showsText(kConsentText));
  EXPECT_FALSE(kit().loginPressed());
  advance(1);
  advance(1);
  EXPECT_EQ(ViewFinder::byText(shown(), kConsentText, /*includeHidden=*/true), nullptr);

  tap("carrierCheckBox");
  tap(kLoginTitle);
  EXPECT_TRUE(kit().loadingShown());
  app->clock()->setWallTime(
      std::chrono::system_clock::time_point(std::chrono::microseconds(1'700'000'000'000'600)));
  const auto before = VeskTesting::hudDismissals();
  carrierAnswers(KitResult::loginToken("carrier-token-1"));
  ASSERT_NO_FATAL_FAILURE(awaitReply(before));

  EXPECT_EQ(pages(*root), (Strings{"OneClickLoginController", "AutoLoginController"}));
  EXPECT_EQ(kit().authPage(), nullptr);
  EXPECT_FALSE(kit().loadingShown());
  EXPECT_TRUE(delegate->calls().empty());  // the banner completes the login
  EXPECT_TRUE(toasts().empty());
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1202 tq_open_one_click_login_success", "1211 tq_one_click_do_login_start",
                     "1112 tq_login_do_login_success", "1179 tq_switch_page_open",
                     "1212 tq_one_click_login_do_login_success"}));
  EXPECT_EQ(stepNamed("tq_login_do_login_success")["is_auto_login"], false);
  EXPECT_EQ(stepNamed("tq_open_one_click_login_success")["sdk_login_fail_code"], 1000);
  EXPECT_EQ(kitCalls(), (Strings{"setDelegate", "presentAuthPage", "loginFinished", "hideLoading",
                                 "dismissAuthPage"}));

  const auto sent = VeskTesting::passportRequests(emulator, "oneClickLogin");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value("oneClickToken", ""), "carrier-token-1");
  EXPECT_EQ(sent[0].value("packageName", ""), "com.example.game");
  EXPECT_EQ(sent[0].value("timestamp", ""), "1700000000001");  // 0.6 ms rounds up
  EXPECT_TRUE(user()->isOneClickLogin());
  EXPECT_EQ(user()->oneClickLoginPhoneNum(), user()->passportID());
  EXPECT_EQ(user()->passportID().substr(0, 3), "139");
  expectNotLogged({"carrier-token-1"});
  for (const auto& call : KitCallLog::calls(CarrierLoginKit::kKitName)) {
    EXPECT_EQ(call.dump().find("carrier-token-1"), std::string::npos) << call.dump();
  }

  // The banner's session check completes the login towards the game.
  advance(3);
  ASSERT_TRUE(runUntil([&] { return !delegate->calls().empty(); }));
  EXPECT_EQ(delegate->calls(), Strings{"loginSuccess"});
}

// What the kit says on the way to a token: a page it cannot show gives the whole SDK view to the
// login container; the player closing it cancels the login; any other failed kit login shows the
// kit's message and moves on to the login container; the game hears only of the cancel.
TEST_F(OneClickScreen, KitFailuresLeadToTheLoginContainerOrCancel) {
  struct Case {
    const char* name;
    std::function<void()> act;
    Strings pages;
    Strings calls;
    Strings toasts;
    Strings steps;
    Strings kitCalls;
  };
  const std::vector<Case> cases = {
      {"page not shown",
       [this] {
         CarrierLoginKit::Script script;
         script.openResult = KitResult::failure(1004, "拉起授权页失败", "no carrier network");
         kit().setScript(script);
         openOneClickPage();
       },
       {"LoginNaviController"},
       {},
       {},
       {"1116 tq_login_show_sms_tab", "1203 tq_open_one_click_login_fail"},
       {"setDelegate", "presentAuthPage"}},
      {"closed by the player",
       [this] {
         pressKitLogin();
         ASSERT_TRUE(kit().closeByPlayer());
         MainQueue::shared().drain();
       },
       {},
       {"loginCancel"},
       {},
       {"1202 tq_open_one_click_login_success", "1211 tq_one_click_do_login_start",
        "1014 login_cancel"},
       {"setDelegate", "presentAuthPage", "loginFinished", "hideLoading"}},
      {"kit login failed",
       [this] {
         pressKitLogin();
         carrierAnswers(KitResult::failure(1023, "网络超时", "carrier timed out"));
         MainQueue::shared().drain();
       },
       {"OneClickLoginController", "LoginNaviController"},
       {},
       {"网络超时"},
       {"1202 tq_open_one_click_login_success", "1211 tq_one_click_do_login_start",
        "1115 tq_login_do_login_error", "1116 tq_login_show_sms_tab"},
       {"setDelegate", "presentAuthPage", "loginFinished", "hideLoading", "dismissAuthPage"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    freshRound();
    kit().reset();
    KitCallLog::reset();
    ASSERT_NO_FATAL_FAILURE(test.act());
    EXPECT_EQ(pages(*root), test.pages);
    EXPECT_EQ(delegate->calls(), test.calls);
    EXPECT_EQ(toasts(), test.toasts);
    EXPECT_EQ(stepsOfRound(), test.steps);
    EXPECT_EQ(kitCalls(), test.kitCalls);
    EXPECT_TRUE(VeskTesting::passportRequests(emulator, "oneClickLogin").empty());
  }
  const json notShown = stepNamed("tq_open_one_click_login_fail");
  EXPECT_EQ(notShown["sdk_login_fail_code"], 1004);
  EXPECT_EQ(notShown["sdk_login_fail_msg"],
            R"({"code":1004,"errorDesc":"no carrier network","innerCode":1004,)"
            R"("innerDesc":"no carrier network","message":"拉起授权页失败"})");
  EXPECT_EQ(stepNamed("tq_login_do_login_error")["sdk_login_fail_code"], 1023);
}

// Passport's answer to the token decides the next page: the password page for 215 (no toast), the
// real-name page registering the number for 214, the login container with the number filled in
// for any other code, and the login container with a failure callback when the request fails.
// Every reply but a refusal keeps the record a one-click login of the number it names.
TEST_F(OneClickScreen, PassportRepliesRouteThePlayerOn) {
  struct Case {
    const char* code;  // empty: the connection drops
    std::optional<std::string> passportId;
    Strings pages;
    bool oneClickAfter;
    Strings calls;
    Strings toasts;
    Strings steps;
  };
  const std::vector<Case> cases = {
      {"215",
       "13900001111",
       {"OneClickLoginController", "OneClickPwdLoginController"},
       true,
       {},
       {},
       {"1221 tq_one_click_pwd_login_start", "1213 tq_one_click_login_do_login_fail"}},
      {"214",
       "13900002222",
       {"OneClickLoginController", "RealNameController"},
       true,
       {},
       {"号码214"},
       {"1151 tq_authentication_page_open", "1212 tq_one_click_login_do_login_success"}},
      {"214",
       std::nullopt,
       {"OneClickLoginController", "RealNameController"},
       true,
       {},
       {"号码214"},
       {"1151 tq_authentication_page_open", "1212 tq_one_click_login_do_login_success"}},
      {"7",
       "13900003333",
       {"OneClickLoginController", "LoginNaviController"},
       false,
       {},
       {"号码7"},
       {"1116 tq_login_show_sms_tab", "1213 tq_one_click_login_do_login_fail"}},
      {"",
       std::nullopt,
       {"OneClickLoginController", "LoginNaviController"},
       true,  // no reply, so the record keeps what it had
       {"loginFailure " + kNetworkFailure},
       {"网络错误"},
       {"1215 tq_one_click_login_do_login_error", "1013 login_fail", "1116 tq_login_show_sms_tab"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string("code ") + test.code + " " + test.passportId.value_or("-"));
    freshRound();
    kit().reset();
    KitCallLog::reset();
    user()->setIsOneClickLogin(true);
    user()->setOneClickLoginPhoneNum("earlier");
    if (*test.code) {
      refuseNext(test.code, test.passportId);
    } else {
      VeskEmulator::Fault drop;
      drop.closeConnection = true;
      emulator.injectFault("/passport/v3/oneClickLogin", drop);
    }
    ASSERT_NO_FATAL_FAILURE(pressKitLogin());
    const auto before = VeskTesting::hudDismissals();
    carrierAnswers(KitResult::loginToken("carrier-token"));
    ASSERT_NO_FATAL_FAILURE(awaitReply(before));

    EXPECT_EQ(pages(*root), test.pages);
    EXPECT_EQ(user()->isOneClickLogin(), test.oneClickAfter);
    EXPECT_EQ(user()->oneClickLoginPhoneNum(),
              *test.code ? test.passportId.value_or("") : "earlier");
    EXPECT_EQ(delegate->calls(), test.calls);
    EXPECT_EQ(toasts(), test.toasts);
    Strings round = stepsOfRound();
    round.erase(round.begin(), round.begin() + 2);  // the page shown, the login started
    EXPECT_EQ(round, test.steps);
    EXPECT_EQ(kitCalls().back(), "dismissAuthPage");
    EXPECT_EQ(kit().authPage(), nullptr);

    const auto top = topPage();
    if (auto realName = std::dynamic_pointer_cast<RealNameController>(top)) {
      EXPECT_TRUE(realName->isAccountRegist);
      EXPECT_TRUE(realName->isOneClickRegist);
      ASSERT_TRUE(realName->para.has_value());
      EXPECT_EQ(realName->para->account, test.passportId.value_or(""));
      EXPECT_FALSE(realName->para->password.has_value());
    } else if (auto container = std::dynamic_pointer_cast<LoginNaviController>(top)) {
      EXPECT_EQ(container->passportId, *test.code ? test.passportId : std::nullopt);
    } else if (std::dynamic_pointer_cast<OneClickPwdLoginController>(top)) {
      EXPECT_TRUE(showsText("139****1111")) << outline();
    }
  }
  EXPECT_EQ(stepNamed("tq_one_click_login_do_login_fail")["sdk_login_fail_code"], 7);
  EXPECT_EQ(stepNamed("tq_one_click_login_do_login_fail")["sdk_login_fail_msg"], "号码7");
  EXPECT_EQ(stepNamed("tq_one_click_login_do_login_success")["sdk_login_fail_code"], 214);
  const json failed = stepNamed("tq_one_click_login_do_login_error");
  EXPECT_EQ(failed["sdk_login_fail_code"], 999);
  EXPECT_EQ(failed["sdk_login_fail_msg"], kNetworkFailure);
}

// The SDK's own controls on the kit's page: the other-account button takes the player to the login
// container (and coming back asks the kit again), the close button cancels the login, and the
// consent box reports its taps without any step of the SDK.
TEST_F(OneClickScreen, ThePlayersOwnButtonsOnTheKitsPage) {
  openOneClickPage();
  tap("carrierCheckBox");  // reported to the page, not tracked
  tap("其他类型账号登录/注册");
  EXPECT_EQ(pages(*root), (Strings{"OneClickLoginController", "LoginNaviController"}));
  EXPECT_EQ(kit().authPage(), nullptr);
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1202 tq_open_one_click_login_success", "1116 tq_login_show_sms_tab"}));
  EXPECT_TRUE(delegate->calls().empty());

  // Back from the container, the page asks for the kit's page again.
  navigation()->popViewController(false);
  MainQueue::shared().drain();
  EXPECT_EQ(kit().presentCount(), 2);
  ASSERT_NE(kit().authPage(), nullptr);

  tap("closeBtn");
  EXPECT_EQ(navigation(), nullptr);
  EXPECT_EQ(delegate->calls(), Strings{"loginCancel"});
  EXPECT_EQ(kitCalls(), (Strings{"setDelegate", "presentAuthPage", "dismissAuthPage",
                                 "presentAuthPage", "dismissAuthPage"}));
  EXPECT_EQ(kit().authPage(), nullptr);
}

// The configuration the kit gets, by orientation: the window, the SDK's content in the custom
// area, the agreements (an empty configured address is kept, an absent one falls back).
TEST_F(OneClickScreen, TheKitsPageFollowsTheConfiguredOrientation) {
  struct Case {
    std::string orientation;
    bool landscape;
    double noticeTop, separatorTop, buttonTop;
  };
  for (const auto& test :
       {Case{"1", true, 180, 245, 265.5}, Case{"0", false, 240, 330, 360.5},
        Case{" 1", false, 240, 330, 360.5}, Case{"01", false, 240, 330, 360.5}}) {
    SCOPED_TRACE("sdk_orientation \"" + test.orientation + "\"");
    freshRound();
    kit().reset();
    config().sdk_orientation = test.orientation;
    config().service_agreement = std::string();
    config().privacy_policy.reset();
    const auto page = openOneClickPage();
    const auto c = kit().lastConfiguration();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->landscapeLayout.has_value(), test.landscape);
    EXPECT_EQ(c->portraitLayout.has_value(), !test.landscape);
    const auto layout = test.landscape ? *c->landscapeLayout : *c->portraitLayout;
    EXPECT_EQ(layout.width, test.landscape ? 390 : 340);
    EXPECT_EQ(layout.height, test.landscape ? 340 : 450);
    EXPECT_EQ(layout.numberTop, test.landscape ? 80 : 110);
    EXPECT_EQ(layout.loginButtonTop, test.landscape ? 130 : 170);
    EXPECT_EQ(layout.agreementTop, test.landscape ? 200 : 270);
    const auto bounds = page->view()->bounds();
    EXPECT_EQ(layout.center.x, bounds.midX());
    EXPECT_EQ(layout.center.y, bounds.midY());
    EXPECT_TRUE(c->manualDismiss && c->showAsWindow);
    EXPECT_FALSE(c->presentAnimated || c->dismissAnimated || c->autorotate || c->checkBoxTicked);
    EXPECT_EQ(c->loginButtonTitle, kLoginTitle);
    ASSERT_TRUE(c->firstAgreement && c->secondAgreement);
    EXPECT_EQ(c->firstAgreement->name, "《用户使用协议》");
    EXPECT_EQ(c->firstAgreement->address, "");
    EXPECT_EQ(c->secondAgreement->name, "《隐私政策》");
    EXPECT_EQ(c->secondAgreement->address, privacyPolicyAddress());
    EXPECT_NE(privacyPolicyAddress(), "");

    // The SDK's content in the kit's custom area.
    shown()->layoutIfNeeded();
    const auto area = ViewFinder::byIdentifier(shown(), "carrierCustomArea");
    ASSERT_NE(area, nullptr);
    const auto notice =
        ViewFinder::byText(area, "使用未注册过本平台的手机号登录，将会视为注册账号");
    const auto other = ViewFinder::byIdentifier(area, "otherLoginBtn");
    ASSERT_TRUE(notice && other);
    EXPECT_EQ(notice->frame().y, test.noticeTop);
    EXPECT_EQ(other->frame().y, test.buttonTop);
    EXPECT_EQ(other->frame().height, 44);
    EXPECT_EQ(other->frame().x, 20);
    EXPECT_EQ(other->frame().width, layout.width - 40);
  }
}

// A kit result described for the failure steps: JSON with sorted keys, absent texts empty.
TEST_F(OneClickScreen, FailedInfoDescribesAKitResult) {
  KitResult bare;
  bare.code = 7;
  bare.innerCode = -2;
  EXPECT_EQ(OneClickLoginController::failedInfo(bare),
            R"({"code":7,"errorDesc":"","innerCode":-2,"innerDesc":"","message":""})");
  EXPECT_EQ(OneClickLoginController::failedInfo(
                KitResult::failure(1023, "网络\"超时\"", "carrier timed out")),
            R"({"code":1023,"errorDesc":"carrier timed out","innerCode":1023,)"
            R"("innerDesc":"carrier timed out","message":"网络\"超时\""})");
}

// The pre-fetch: the kit's answer may come from any thread and is handled on the main queue; a
// pre-fetch the carrier never answers fails when the kit's time-out has passed; a failure is
// tracked with the kit's code.
TEST_F(OneClickScreen, APreFetchIsAnsweredOrTimesOut) {
  CarrierLoginKit::Script script;
  script.answerPreGetPhone = false;
  kit().setScript(script);
  kit().setPreGetPhoneTimeout(6);

  OneClickLoginController::preGetPhone();
  int answered = 0;
  std::thread carrier([&] {
    answered = kit().completePreGetPhone(
        {1000, "ok", 0, std::nullopt, std::nullopt, json{{"number", "177****5678"}}});
  });
  carrier.join();
  EXPECT_EQ(answered, 1);
  EXPECT_FALSE(logged("177****5678"));  // handled on the main queue only
  MainQueue::shared().drain();
  EXPECT_TRUE(logged("177****5678"));
  EXPECT_TRUE(stepsOfRound().empty());

  OneClickLoginController::preGetPhone();
  advance(5.9);
  EXPECT_TRUE(stepsOfRound().empty());
  advance(0.2);
  EXPECT_EQ(stepsOfRound(), Strings{"1205 tq_open_one_click_login_error"});
  EXPECT_EQ(stepNamed("tq_open_one_click_login_error")["sdk_login_fail_code"],
            CarrierLoginKit::kPreGetPhoneTimedOut);
  EXPECT_TRUE(logged("预取号失败"));
  // The masked number pre-fetched last is the one the kit's page shows.
  openOneClickPage();
  EXPECT_TRUE(showsText("177****5678")) << outline();
}

// The facade's first login page: the login container when one-click login is forbidden, the
// password page after a one-click account's password was reset, else the one-click page, over
// which the kit's page is asked for.
TEST_F(OneClickScreen, TheFacadeChoosesTheFirstLoginPage) {
  struct Case {
    bool forbid, oneClick, reset;
    Strings pages;
    int kitPages;
  };
  for (const auto& test : {Case{true, true, true, {"LoginNaviController"}, 0},
                           Case{false, true, true, {"OneClickPwdLoginController"}, 0},
                           Case{false, true, false, {"OneClickLoginController"}, 1},
                           Case{false, false, true, {"OneClickLoginController"}, 1}}) {
    SCOPED_TRACE(test.pages[0] + (test.forbid ? " forbidden" : "") +
                 (test.oneClick ? " one-click" : "") + (test.reset ? " reset" : ""));
    freshRound();
    kit().reset();
    config().forbidOneClickLogin = test.forbid;
    user()->setIsOneClickLogin(test.oneClick);
    accounts().setIsOneClickResetPassword(test.reset);
    DaduDID::shared().accountLogin("{}", root);
    MainQueue::shared().drain();
    EXPECT_EQ(pages(*root), test.pages);
    EXPECT_EQ(kit().presentCount(), test.kitPages);
    EXPECT_EQ(kit().authPage() != nullptr, test.kitPages > 0);
  }
}

// ---- The one-click password page ----

class OneClickPasswordScreen : public OneClickScreen {
 protected:
  void SetUp() override {
    OneClickScreen::SetUp();
    user()->setIsOneClickLogin(true);
    user()->setOneClickLoginPhoneNum(kNumber);
  }
  std::shared_ptr<OneClickPwdLoginController> openPasswordPage() {
    auto page = std::make_shared<OneClickPwdLoginController>();
    VeskViewController::present(page);
    MainQueue::shared().drain();
    return page;
  }
  void login() {
    const auto before = VeskTesting::hudDismissals();
    const auto sent = VeskTesting::passportRequests(emulator, "login").size();
    tap("使用本机号码登录");
    // The login's reply hides the spinner in the task that hands the reply on.
    ASSERT_TRUE(runUntil([&] {
      return VeskTesting::passportRequests(emulator, "login").size() > sent &&
             VeskTesting::hudDismissals() > before;
    }));
    MainQueue::shared().drain();
  }
  const std::string kNumber = "13900001111";
};

// The checks in their order (consent first, then a password), a refused login that leaves the
// page for another try, and the login with the stored number and the password's digest.
TEST_F(OneClickPasswordScreen, LogsInWithTheStoredNumberAndThePassword) {
  addAccount(kNumber, "pass word1");
  const auto page = openPasswordPage();
  EXPECT_TRUE(showsText("139****1111")) << outline();
  EXPECT_EQ(stepsOfRound(), Strings{"1221 tq_one_click_pwd_login_start"});

  tap("使用本机号码登录");
  EXPECT_EQ(toasts(), Strings{kConsentText});
  tap("agreeBtn");
  tap("使用本机号码登录");
  EXPECT_EQ(toasts(), (Strings{kConsentText, "密码不能为空"}));
  EXPECT_EQ(stepNamed("tq_one_click_pwd_do_login_error")["sdk_login_fail_code"], "login_15");
  EXPECT_TRUE(VeskTesting::passportRequests(emulator, "createCaptcha").empty());

  type("pwdField", "wrong");
  ASSERT_NO_FATAL_FAILURE(login());
  EXPECT_EQ(pages(*root), Strings{"OneClickPwdLoginController"});
  ASSERT_EQ(delegate->calls().size(), 1u);
  EXPECT_EQ(delegate->calls()[0].rfind("loginFailure ", 0), 0u);
  EXPECT_EQ(toasts().back(), "wrong account or password");

  page->loginView()->pwdView()->textField()->setText("");
  type("pwdField", "pass word1");  // blanks are part of the password
  ASSERT_NO_FATAL_FAILURE(login());
  EXPECT_EQ(pages(*root), (Strings{"OneClickPwdLoginController", "AutoLoginController"}));
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1221 tq_one_click_pwd_login_start", "1226 tq_one_click_pwd_do_login_start",
                     "1226 tq_one_click_pwd_do_login_start", "1225 tq_one_click_pwd_do_login_error",
                     "1226 tq_one_click_pwd_do_login_start", "1013 login_fail",
                     "1113 tq_login_do_login_fail", "1223 tq_one_click_pwd_do_login_fail",
                     "1226 tq_one_click_pwd_do_login_start", "1179 tq_switch_page_open",
                     "1222 tq_one_click_pwd_do_login_success"}));
  EXPECT_EQ(stepNamed("tq_one_click_pwd_do_login_fail")["sdk_login_fail_code"], 0);
  const auto logins = VeskTesting::passportRequests(emulator, "login");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[1].value("passportId", ""), kNumber);
  EXPECT_EQ(logins[1].value("password", ""), OCTool::signEncode("pass word1").value_or("?"));
  EXPECT_EQ(user()->passportID(), kNumber);
  expectNotLogged({"pass word1"});
}

// The eye starts selected with the password hidden; the card makes room for the keyboard; the
// other-account button pushes the login container; the close button cancels the login; the
// number is masked whatever its length.
TEST_F(OneClickPasswordScreen, TheEyeTheOtherWaysAndTheClose) {
  const auto page = openPasswordPage();
  const auto& field = page->loginView()->pwdView()->textField();
  const auto& eye = page->loginView()->pwdView()->rightBtn();
  EXPECT_TRUE(eye->isSelected());
  EXPECT_TRUE(field->secureTextEntry);
  tap("pwdField.rightBtn");
  EXPECT_FALSE(field->secureTextEntry);
  tap("pwdField.rightBtn");
  EXPECT_TRUE(field->secureTextEntry);

  // The card rises by half the keyboard while it is up; a notice without a frame moves nothing.
  const auto& card = page->loginView();
  type("pwdField", "x");
  EXPECT_EQ(card->transform, VeskPlatform::CGAffineTransform::translation(
                                 0, -VeskPlatform::UIKeyboard::kHeight / 2));
  page->touchesBegan();
  EXPECT_TRUE(card->transform.isIdentity());
  VeskPlatform::NotificationCenter::defaultCenter().post(
      VeskPlatform::UIKeyboard::willShowNotification);
  EXPECT_TRUE(card->transform.isIdentity());

  tap("使用其他类型账号登录/注册");
  EXPECT_EQ(pages(*root), (Strings{"OneClickPwdLoginController", "LoginNaviController"}));
  navigation()->popViewController(false);
  MainQueue::shared().drain();
  tap("closeBtn");
  EXPECT_EQ(navigation(), nullptr);
  EXPECT_EQ(delegate->calls(), Strings{"loginCancel"});

  for (const auto& [number, shown] :
       std::vector<std::pair<std::string, std::string>>{{"13900001111", "139****1111"},
                                                        {"1234567", "123****"},
                                                        {"123456", "123456"},
                                                        {"", ""},
                                                        {"一二三四五六七八", "一二三****八"}}) {
    EXPECT_EQ(OneClickPwdLoginController::maskedNumber(number), shown) << number;
  }
}

}  // namespace
