// The China login roads of the account service against the server emulator: saved token, account
// and password, phone and SMS code, the carrier one-click token exchange (on the one-click page)
// and Sign in with Apple (from the scripted sign-in kit), each with its callbacks, analytics
// steps, events and next page; the common success and failure paths; and the user record filled
// from Passport and session replies.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/CHAccountService.h"
#include "China/Controller/OneClickLoginController.h"
#include "China/VeskViewController.h"
#include "NetWorking/API/Passport/APIPassportCalls.h"
#include "NetWorking/API/RequestTimeout.h"
#include "VeskAPI/EventDispatcher.h"
#include "VeskAPI/LoginStartEvent.h"
#include "VeskAPI/OCTool.h"
#include "VeskAPI/PassportResponse.h"
#include "facade/ChinaTestSupport.h"
#include "platform/kits/AppleSignInKit.h"
#include "platform/network/HTTPSessionTesting.h"
#include "platform/uikit/ProgressHUDTesting.h"

using namespace VeskAPI;
using nlohmann::json;
using VeskPlatform::AppleSignInKit;
using VeskPlatform::MainQueue;
using VeskPlatform::ProgressHUDTesting;
using VeskPlatform::UIViewController;
using VeskTesting::ChinaTest;

namespace {

using Strings = std::vector<std::string>;

std::string failureResult(std::int64_t code, const std::string& msg) {
  return "loginFailure " +
         json{{"channel", {{"code", 999}, {"msg", ""}}}, {"sdk", {{"code", code}, {"msg", msg}}}}
             .dump();
}

AppleSignInKit::Outcome signedIn(const std::string& user, const std::string& identityToken) {
  AppleSignInKit::AppleIDCredential credential;
  credential.user = user;
  credential.identityToken = std::vector<std::uint8_t>(identityToken.begin(), identityToken.end());
  return AppleSignInKit::Outcome::authorized(credential);
}

class ChinaLogin : public ChinaTest {
 protected:
  // Starts the SDK, then every login of the test shows its pages in a fresh game controller.
  void begin() {
    ASSERT_NO_FATAL_FAILURE(startAndSettle());
    AppleSignInKit::shared().reset();
    EventDispatcher::shared().registerHandler<LoginStartEvent>(
        [this](const std::shared_ptr<LoginStartEvent>& event) {
          started.push_back(event->accountType.value_or("<none>"));
        });
    freshRound();
  }
  // Forgets what earlier rounds of a table left: pages, callbacks, toasts, events and steps.
  void freshRound() {
    root = std::make_shared<UIViewController>();
    setGameRootController(root);
    delegate->clear();
    ProgressHUDTesting::reset();
    started.clear();
    stepMark = steps().size();
  }
  // Runs the main queue until the login has shown a page or reached the game.
  void settle() {
    ASSERT_TRUE(runUntil([&] { return !pages(*root).empty() || !delegate->calls().empty(); }));
    MainQueue::shared().drain();
  }
  Strings stepsOfRound() const {
    auto all = steps();
    return {all.begin() + static_cast<std::ptrdiff_t>(stepMark), all.end()};
  }
  // One Apple login from the button to its end, in a fresh game controller.
  void appleLogin(AppleSignInKit::Outcome outcome) {
    freshRound();
    AppleSignInKit::shared().enqueue(std::move(outcome));
    accounts().appleLogin();
    ASSERT_NO_FATAL_FAILURE(settle());
  }
  static CHAccountService& accounts() { return CHAccountService::shared(); }
  static const std::shared_ptr<CHUserModel>& user() { return accounts().currentUser(); }
  static Strings history() {
    Strings out;
    for (const auto& entry : accounts().historyUserArr()) out.push_back(entry->passportID());
    return out;
  }
  void expectNotLogged(const std::string& secret) {
    ASSERT_FALSE(secret.empty());
    EXPECT_TRUE(logs->containing(secret).empty()) << "logged: " << secret;
  }

  std::shared_ptr<UIViewController> root;
  Strings started;
  std::size_t stepMark = 0;
};

TEST_F(ChinaLogin, ASavedTokenOpensThePageTheReplyAsksForAndLeavesTheHistoryAlone) {
  ASSERT_NO_FATAL_FAILURE(begin());
  struct Case {
    const char* passportId;
    bool withPhone;
    bool forceBindPhone;
    bool requireIdCard;
    const char* page;
  };
  const std::vector<Case> cases = {
      {"13800138010", true, false, false, "AutoLoginController"},
      {"13800138011", false, true, false, "BindPhoneController"},  // must bind, has no phone
      {"13800138012", true, true, true, "RealNameController"},     // bound, so real name next
      {"13800138013", false, false, true, "RealNameController"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.passportId);
    VeskEmulator::PassportAccount account;
    account.passportId = test.passportId;
    if (test.withPhone) account.phone = test.passportId;
    account.forceBindPhone = test.forceBindPhone;
    account.requireIdCard = test.requireIdCard;
    emulator.addAccount(account);
    freshRound();
    user()->setToken(emulator.tokenFor(test.passportId).value_or(""));
    user()->setIsRegist(true);  // left by an earlier login of this process

    accounts().tokenLogin(user());
    ASSERT_NO_FATAL_FAILURE(settle());

    EXPECT_EQ(pages(*root), Strings{test.page});
    EXPECT_TRUE(delegate->calls().empty());  // the next page completes the login
    EXPECT_EQ(started, Strings{"Phone"});
    // The next page (the banner, the real-name page) tracks its opening as it is shown, before
    // the service's step.
    Strings expectedSteps{"1112 tq_login_do_login_success"};
    if (test.page == std::string("AutoLoginController"))
      expectedSteps.insert(expectedSteps.begin(), "1179 tq_switch_page_open");
    if (test.page == std::string("RealNameController"))
      expectedSteps.insert(expectedSteps.begin(), "1151 tq_authentication_page_open");
    EXPECT_EQ(stepsOfRound(), expectedSteps);
    EXPECT_EQ(lastStep("tq_login_do_login_success")["is_auto_login"], true);
    EXPECT_EQ(user()->passportID(), test.passportId);
    EXPECT_TRUE(user()->isLogin());
    EXPECT_FALSE(user()->isRegist());
    CHUserModel stored;
    stored.load();
    EXPECT_EQ(stored.token(), user()->token());
    EXPECT_EQ(stored.passportID(), test.passportId);
    expectNotLogged(user()->token());
  }
  EXPECT_TRUE(history().empty());
}

TEST_F(ChinaLogin, AFailedTokenLoginReachesTheGameAndShowsTheLoginPages) {
  // Short, so that the trickling server's round fails in seconds rather than 15 s; long enough for
  // the refused round, a real exchange, to be answered on a loaded machine or a sanitizer build.
  const std::chrono::milliseconds timeout(3000);
  overrideSessionTimeout(timeout);
  ASSERT_NO_FATAL_FAILURE(begin());
  VeskEmulator::Fault drop;
  drop.closeConnection = true;
  VeskEmulator::Fault trickle;
  trickle.trickleBytesPerSecond = 2;
  struct Case {
    const char* name;
    std::optional<VeskEmulator::Fault> fault;
    std::string result;
    Strings toasts;
    Strings steps;
  };
  const std::vector<Case> cases = {
      {"refused",
       std::nullopt,
       failureResult(0, "token expired"),
       {"token expired"},
       {"1013 login_fail", "1113 tq_login_do_login_fail", "1116 tq_login_show_sms_tab"}},
      {"no network",
       drop,
       failureResult(400, "网络错误"),
       {"网络错误"},
       {"1013 login_fail", "1116 tq_login_show_sms_tab"}},
      {"trickling server",
       trickle,
       failureResult(400, "网络错误"),
       {"网络错误"},
       {"1013 login_fail", "1116 tq_login_show_sms_tab"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    freshRound();
    if (test.fault) emulator.injectFault("/passport/v3/loginByToken", *test.fault);
    const VeskPlatform::HTTPSessionTesting::Recording transfers;
    user()->setToken("expired-token");
    accounts().tokenLogin(user());
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_TRUE(runUntil([&] { return !pages(*root).empty(); }));
    // Every round runs under the short time-out (a trickled reply would take minutes).
    EXPECT_EQ(transfers.timeoutsMs("/passport/v3/loginByToken"),
              std::vector<std::int64_t>{timeout.count()});

    EXPECT_EQ(delegate->calls(), Strings{test.result});
    EXPECT_EQ(toasts(), test.toasts);
    EXPECT_EQ(pages(*root), Strings{"LoginNaviController"});
    // The sender's own step, for a refusal the service's failed automatic login after it, and the
    // login pages opening on their phone tab.
    EXPECT_EQ(stepsOfRound(), test.steps);
    EXPECT_TRUE(started.empty());
  }
  EXPECT_EQ(lastStep("tq_login_do_login_fail")["is_auto_login"], true);
  EXPECT_EQ(lastStep("tq_login_do_login_fail")["sdk_login_fail_code"], 0);
  expectNotLogged("expired-token");
}

TEST_F(ChinaLogin, PasswordLoginSendsTheDigestAndTakesTheCommonPaths) {
  ASSERT_NO_FATAL_FAILURE(begin());
  const std::string password = "s3cret-Pass";
  const std::string digest = OCTool::signEncode(password).value_or("");
  VeskEmulator::PassportAccount account;
  account.passportId = account.phone = "13800138020";
  account.passwordDigest = digest;
  emulator.addAccount(account);

  std::vector<PassportResponse> succeeded;
  std::vector<std::pair<std::int64_t, std::string>> failed;
  auto login = [&](const std::string& typed) {
    freshRound();
    accounts().accountLogin(
        account.passportId, typed, "", std::nullopt,
        [&](const PassportResponse& reply) { succeeded.push_back(reply); },
        [&](std::int64_t code, const std::string& msg) { failed.emplace_back(code, msg); });
  };

  // Refused: toast, the game told, the failure handler called, the page left as it is.
  login("wrong-password");
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(delegate->calls(), Strings{failureResult(0, "wrong account or password")});
  EXPECT_EQ(toasts(), Strings{"wrong account or password"});
  EXPECT_EQ(failed,
            (std::vector<std::pair<std::int64_t, std::string>>{{0, "wrong account or password"}}));
  EXPECT_TRUE(succeeded.empty());
  EXPECT_TRUE(pages(*root).empty());
  EXPECT_EQ(stepsOfRound(), (Strings{"1013 login_fail", "1113 tq_login_do_login_fail"}));
  EXPECT_EQ(lastStep("tq_login_do_login_fail")["is_auto_login"], false);

  // No network: 400 to the game, neither handler.
  VeskEmulator::Fault drop;
  drop.closeConnection = true;
  emulator.injectFault("/passport/v3/login", drop);
  login(password);
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(delegate->calls(), Strings{failureResult(400, "网络错误")});
  EXPECT_EQ(toasts(), Strings{"网络错误"});
  EXPECT_EQ(failed.size(), 1u);
  EXPECT_TRUE(succeeded.empty());
  EXPECT_TRUE(pages(*root).empty());

  // Accepted: the record and the history take the account, the next page opens, the game waits
  // for the session check.
  login(password);
  ASSERT_NO_FATAL_FAILURE(settle());
  ASSERT_EQ(succeeded.size(), 1u);
  EXPECT_EQ(succeeded[0].passportId, account.passportId);
  EXPECT_TRUE(delegate->calls().empty());
  EXPECT_EQ(pages(*root), Strings{"AutoLoginController"});
  EXPECT_EQ(started, Strings{"Phone"});
  EXPECT_EQ(history(), Strings{account.passportId});
  EXPECT_EQ(accounts().historyUserArr()[0]->token(), user()->token());
  EXPECT_TRUE(user()->isRegist());  // certification "0"
  // Only the auto-login banner's opening is tracked.
  EXPECT_EQ(stepsOfRound(), Strings{"1179 tq_switch_page_open"});

  // Only the digest travelled, and neither it nor the token was logged.
  const auto sent = emulator.requests("/passport/v3/login");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().params.value("password", ""), digest);
  expectNotLogged(password);
  expectNotLogged(digest);
  expectNotLogged(user()->token());
}

TEST_F(ChinaLogin, SmsCodeLoginOpensTheNextPageOrTakesTheFailurePath) {
  ASSERT_NO_FATAL_FAILURE(begin());
  const std::string phone = "13800138030";
  bool sent = false;
  API::Passport::sendCaptcha("sendSmsCaptcha",
                             RegistCaptchaRequest(phone, std::nullopt, phone, std::nullopt, ""),
                             [&](const Result<CodeMessageResponse>&) { sent = true; });
  ASSERT_TRUE(runUntil([&] { return sent; }));
  const std::string code = emulator.lastSmsCode(phone).value_or("");
  ASSERT_FALSE(code.empty());

  freshRound();
  accounts().smsLogin(phone, code + "9");
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_EQ(delegate->calls(), Strings{failureResult(0, "wrong verification code")});
  EXPECT_EQ(toasts(), Strings{"wrong verification code"});
  EXPECT_EQ(stepsOfRound(), (Strings{"1013 login_fail", "1113 tq_login_do_login_fail"}));
  EXPECT_TRUE(pages(*root).empty());

  freshRound();
  user()->setIsOneClickLogin(true);
  accounts().smsLogin(phone, code);
  ASSERT_NO_FATAL_FAILURE(settle());
  EXPECT_TRUE(delegate->calls().empty());
  EXPECT_EQ(pages(*root), Strings{"AutoLoginController"});
  EXPECT_FALSE(user()->isOneClickLogin());
  EXPECT_EQ(user()->passportID(), phone);
  EXPECT_EQ(history(), Strings{phone});
  EXPECT_EQ(started, Strings{"Phone"});
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1179 tq_switch_page_open", "1112 tq_login_do_login_success"}));
  const json success = lastStep("tq_login_do_login_success");
  EXPECT_EQ(success["sdk_login_fail_code"], 1);
  EXPECT_EQ(success["is_auto_login"], false);
  expectNotLogged(code);
  expectNotLogged(user()->token());
}

TEST_F(ChinaLogin, OneClickTokenExchangeRoutesEveryReply) {
  ASSERT_NO_FATAL_FAILURE(begin());
  struct Case {
    const char* carrierToken;
    bool dropConnection;
    const char* page;
    bool oneClickAfter;
    Strings calls;
    Strings toasts;
    Strings steps;
  };
  const std::vector<Case> cases = {
      {"carrier-token-1",
       false,
       "AutoLoginController",
       true,
       {},
       {},
       {"1112 tq_login_do_login_success", "1179 tq_switch_page_open",
        "1212 tq_one_click_login_do_login_success"}},
      {"refused-215",
       false,
       "OneClickPwdLoginController",
       true,
       {},
       {},
       {"1221 tq_one_click_pwd_login_start", "1213 tq_one_click_login_do_login_fail"}},
      {"refused-214",
       false,
       "RealNameController",
       true,
       {},
       {"one-click refused"},
       {"1151 tq_authentication_page_open", "1212 tq_one_click_login_do_login_success"}},
      {"refused-7",
       false,
       "LoginNaviController",
       false,
       {},
       {"one-click refused"},
       {"1116 tq_login_show_sms_tab", "1213 tq_one_click_login_do_login_fail"}},
      {"carrier-token-2",
       true,
       "LoginNaviController",
       false,
       {failureResult(400, "网络错误")},
       {"网络错误"},
       {"1215 tq_one_click_login_do_login_error", "1013 login_fail", "1116 tq_login_show_sms_tab"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.carrierToken);
    freshRound();
    user()->setIsOneClickLogin(false);
    if (test.dropConnection) {
      VeskEmulator::Fault drop;
      drop.closeConnection = true;
      emulator.injectFault("/passport/v3/oneClickLogin", drop);
    }
    // The one-click page as the facade shows it exchanges the carrier's token; the page it routes
    // to goes on top of it.
    const auto page = std::make_shared<OneClickLoginController>();
    VeskViewController::present(page);
    MainQueue::shared().drain();
    stepMark = steps().size();
    page->oneLoginRequest(test.carrierToken);
    ASSERT_TRUE(runUntil([&] { return pages(*root).size() > 1; }));
    MainQueue::shared().drain();

    EXPECT_EQ(pages(*root), (Strings{"OneClickLoginController", test.page}));
    EXPECT_EQ(user()->isOneClickLogin(), test.oneClickAfter);
    EXPECT_EQ(delegate->calls(), test.calls);
    EXPECT_EQ(toasts(), test.toasts);
    EXPECT_EQ(stepsOfRound(), test.steps);
  }
  // Only the accepted exchange signed in, and its number is the one the password page offers.
  const auto sent = emulator.requests("/passport/v3/oneClickLogin");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front().params.value("packageName", ""), "com.example.game");
  const std::string timestamp = sent.front().params.value("timestamp", "");
  EXPECT_EQ(timestamp.size(), 13u);  // milliseconds since 1970, plain digits
  EXPECT_EQ(timestamp.find_first_not_of("0123456789"), std::string::npos);
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].substr(0, 3), "139");
  EXPECT_EQ(lastStep("tq_one_click_login_do_login_fail")["sdk_login_fail_code"], 7);
  EXPECT_EQ(lastStep("tq_one_click_login_do_login_error")["sdk_login_fail_code"], 999);
  expectNotLogged("carrier-token-1");
}

TEST_F(ChinaLogin, AnAppleSignInLogsInAtPassportWithoutTouchingTheHistory) {
  ASSERT_NO_FATAL_FAILURE(begin());
  PassportResponse earlier;
  earlier.code = 1;
  earlier.passportId = "13800138040";
  earlier.token = "earlier-token";
  accounts().loginSuccess(earlier, 1);
  user()->setIsOneClickLogin(true);

  ASSERT_NO_FATAL_FAILURE(appleLogin(signedIn("apple-user-1", "apple-identity-token")));

  EXPECT_TRUE(delegate->calls().empty());  // the auto-login page completes the login
  EXPECT_EQ(pages(*root), Strings{"AutoLoginController"});
  EXPECT_EQ(stepsOfRound(), (Strings{"1114 tq_login_show_apple_id", "1179 tq_switch_page_open",
                                     "1112 tq_login_do_login_success"}));
  EXPECT_EQ(lastStep("tq_login_do_login_success")["is_auto_login"], false);
  EXPECT_EQ(started, Strings{"AppleID"});
  EXPECT_EQ(user()->passportID(), "tp4-apple-user-1");
  EXPECT_EQ(user()->loginType(), 1);
  EXPECT_FALSE(user()->isOneClickLogin());
  ASSERT_EQ(accounts().historyUserArr().size(), 1u);
  EXPECT_EQ(accounts().historyUserArr()[0]->passportID(), "13800138040");
  CHUserModel stored;
  stored.load();
  EXPECT_EQ(stored.passportID(), "tp4-apple-user-1");
  const auto sent = emulator.requests("/passport/v3/loginByThirdParty");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].params.value("thirdPartyType", ""), "4");
  EXPECT_EQ(sent[0].params.value("accessToken", ""), "apple-identity-token");
  expectNotLogged("apple-identity-token");
  expectNotLogged(user()->token());
}

TEST_F(ChinaLogin, AppleSignInCancelsAndFailuresReachTheGame) {
  ASSERT_NO_FATAL_FAILURE(begin());

  // Cancelled by the player: only the cancel, no failure and no step of the service beyond the
  // button's.
  ASSERT_NO_FATAL_FAILURE(appleLogin(AppleSignInKit::Outcome::cancelled()));
  EXPECT_EQ(delegate->calls(), Strings{"loginCancel"});
  EXPECT_EQ(stepsOfRound(), (Strings{"1114 tq_login_show_apple_id", "1014 login_cancel"}));
  EXPECT_TRUE(pages(*root).empty());

  // A failed sign-in: the platform's error is the channel part and the failed step's details.
  ASSERT_NO_FATAL_FAILURE(appleLogin(AppleSignInKit::Outcome::failed(AppleSignInKit::Failed)));
  ASSERT_EQ(delegate->calls().size(), 1u);
  const std::string prefix = "loginFailure ";
  ASSERT_EQ(delegate->calls()[0].compare(0, prefix.size(), prefix), 0);
  const json result = json::parse(delegate->calls()[0].substr(prefix.size()));
  EXPECT_EQ(result["sdk"]["code"], 100010);
  EXPECT_EQ(result["sdk"]["msg"], "授权请求失败");
  EXPECT_EQ(result["channel"]["code"], AppleSignInKit::Failed);
  EXPECT_EQ(stepsOfRound(), (Strings{"1114 tq_login_show_apple_id", "1013 login_fail",
                                     "1115 tq_login_do_login_error"}));
  const json failedStep = lastStep("tq_login_do_login_error");
  EXPECT_EQ(failedStep["sdk_login_fail_code"], AppleSignInKit::Failed);
  EXPECT_EQ(failedStep["sdk_login_fail_msg"], result["channel"]["msg"]);

  // A credential of another kind: no platform error, so channel 999 and a step without details.
  ASSERT_NO_FATAL_FAILURE(appleLogin(AppleSignInKit::Outcome::otherCredential()));
  EXPECT_EQ(delegate->calls(), Strings{failureResult(100010, "授权信息不符")});
  EXPECT_FALSE(lastStep("tq_login_do_login_error").contains("sdk_login_fail_code"));

  // Signed in, but Passport cannot be reached: a network failure like the other logins.
  VeskEmulator::Fault drop;
  drop.closeConnection = true;
  emulator.injectFault("/passport/v3/loginByThirdParty", drop);
  ASSERT_NO_FATAL_FAILURE(appleLogin(signedIn("apple-user-2", "apple-identity-token-2")));
  EXPECT_EQ(delegate->calls(), Strings{failureResult(400, "网络错误")});
  EXPECT_EQ(toasts(), Strings{"网络错误"});
  EXPECT_TRUE(pages(*root).empty());
  EXPECT_TRUE(started.empty());
}

TEST_F(ChinaLogin, TheCommonPathsSetTheRegistrationFlagAndToastTheRefusal) {
  ASSERT_NO_FATAL_FAILURE(begin());
  struct Case {
    std::optional<std::string> certification;
    bool isRegist;
  };
  const std::vector<Case> cases = {{"2", false}, {"1", true}, {"", true}, {std::nullopt, true}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.certification.value_or("<absent>"));
    PassportResponse reply;
    reply.code = 1;
    reply.passportId = "player";
    reply.token = "tok";
    reply.certification = test.certification;
    accounts().loginSuccess(reply, 1);
    EXPECT_EQ(user()->isRegist(), test.isRegist);
  }
  EXPECT_EQ(user()->loginType(), 1);  // the login kind goes to the history copy only

  freshRound();
  accounts().loginFailure(0, "", false);  // an empty message shows no toast
  MainQueue::shared().drain();
  EXPECT_TRUE(toasts().empty());
  EXPECT_EQ(delegate->calls(), Strings{failureResult(0, "")});
}

TEST(ChinaUserRecord, FillsFromPassportAndSessionReplies) {
  struct Case {
    std::optional<std::int64_t> accountType;
    const char* kind;
  };
  for (const auto& test : std::vector<Case>{{0, "Phone"},
                                            {1, "Email"},
                                            {4, "AppleID"},
                                            {2, "Other"},
                                            {3, "Other"},
                                            {std::nullopt, "Other"}}) {
    CHUserModel record;
    record.setCpUid("cp-kept");
    record.setLoginType(2);
    PassportResponse reply;
    reply.accountType = test.accountType;
    reply.forceBindPhone = true;
    record.update(reply);
    EXPECT_EQ(record.accountType(), test.kind);
    EXPECT_EQ(record.needVerifyIdCard(), std::optional<bool>(true));  // absent means required
    EXPECT_EQ(record.forceBindPhone(), std::optional<bool>(true));
    EXPECT_EQ(record.hasBindedPhone(), std::optional<bool>(false));
    EXPECT_TRUE(record.isLogin());
    EXPECT_EQ(record.cpUid(), "cp-kept");
    EXPECT_EQ(record.loginType(), 2);
  }

  CHUserModel record;
  VerifySessionResponse verified;
  verified.code = "0";
  verified.result = VerifySessionResponse::Result{};
  verified.result->userInfo.cpUid = "cp-1";
  verified.result->accessToken.uid = "qj-1";
  verified.result->accessToken.verifySign = "sig";
  verified.result->accessToken.verifyTimestamp = 1700000000;
  record.updateVerify(verified);
  EXPECT_EQ(record.cpUid(), "cp-1");
  EXPECT_EQ(record.qjUid(), "qj-1");
  EXPECT_EQ(record.verifySign(), "sig");
  EXPECT_EQ(record.verifyTimestamp(), 1700000000);
  verified.result.reset();
  record.updateVerify(verified);
  EXPECT_EQ(record.cpUid(), "");
  EXPECT_EQ(record.qjUid(), "");
  EXPECT_EQ(record.verifySign(), "");
  EXPECT_EQ(record.verifyTimestamp(), 0);
}

}  // namespace
