// The Global account service against the server emulator: guest, Game Center, Apple and module
// logins, binding, logout and deletion, each failure road with its callback, and the emulator's
// signature checks of these calls.
#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "Global/GBAccount.h"
#include "NetWorking/API/RequestTimeout.h"
#include "VeskAPI/ModuleRegistry.h"
#include "VeskAPI/RouterManager.h"
#include "VeskEmulator/Emulator.h"
#include "facade/FacadeTestSupport.h"
#include "platform/kits/AppleSignInKit.h"
#include "platform/kits/GameCenterKit.h"
#include "platform/network/HTTPSessionTesting.h"

using namespace VeskAPI;
using namespace VeskTesting;
using nlohmann::json;
using Strings = std::vector<std::string>;
using VeskPlatform::AppleSignInKit;
using VeskPlatform::GameCenterKit;

namespace {

// A login module that answers each sign-in from a thread of its own, as partner kits do.
struct ModuleAnswer {
  // Zero means success: answer() then passes no message. Any other code goes out with the fixed
  // text "失败".
  std::int64_t code = 0;
  std::optional<VeskError> error;
  std::shared_ptr<AuthModel> auth;
};
// The modules are created through the registry, so a test has no instance to configure. It sets
// this shared value before each login instead.
ModuleAnswer& nextModuleAnswer() {
  static ModuleAnswer answer;
  return answer;
}
class ThreadedLoginModule : public RouterManager {
 protected:
  // Copies the answer before the thread starts, then joins at once. The completion therefore runs
  // on a foreign thread, but it has returned before the handler does, and no thread outlives the
  // call.
  void answer(const ModuleCompletion& complete) {
    const ModuleAnswer answer = nextModuleAnswer();
    std::thread([complete, answer] {
      complete(answer.code, answer.code == 0 ? std::nullopt : std::optional<std::string>("失败"),
               answer.error, answer.auth);
    }).join();
  }
  void handleFacebookLogin(ModuleCompletion complete) override { answer(complete); }
  void handleNaverLogin(ModuleCompletion complete) override { answer(complete); }
};
// Registered before the start-up, which looks the modules up; LINE stays missing.
void registerLoginModules() {
  // Static, so each class is registered once however often this function is called, and the
  // registrars live until the process ends.
  static const ModuleRegistrar<ThreadedLoginModule> facebook(
      "VeskFacebookLogin.FacebookLoginManager");
  static const ModuleRegistrar<ThreadedLoginModule> naver("VeskNaverLogin.NaverLoginManager");
}

// The user id repeats the token, and the business token stays empty unless given. With "fb-token"
// and "fb-business" a test can thus tell which of them is sent as uid.
std::shared_ptr<AuthModel> authModel(std::string token, std::string business = "") {
  auto auth = std::make_shared<AuthModel>();
  auth->token = std::move(token);
  auth->userID = auth->token;
  auth->businessToken = std::move(business);
  return auth;
}

// The credential carries its identity token as bytes, so the text is copied into a byte vector.
// For the user "apple-user" it is "identity-apple-user", the text the login test expects in
// auth_token.
AppleSignInKit::AppleIDCredential appleCredential(const std::string& user) {
  const std::string token = "identity-" + user;
  return {user, std::vector<std::uint8_t>(token.begin(), token.end()), std::nullopt,
          AppleSignInKit::PersonNameComponents{std::string("Nick")}};
}

}  // namespace

// Joins the Global start-up to an emulator that plays the account server. Each test calls start()
// itself, so it can first register modules or shorten the session time-out. At the end the
// emulator's rejections must number expectedRejections, so a request it turned down fails the test
// even when the callbacks were right.
class GlobalAccountTest : public GlobalFacadeTest {
 protected:
  void SetUp() override {
    GlobalFacadeTest::SetUp();
    // A skip or a fatal failure returns only from the base SetUp, not from this one, so it has to
    // be checked before the emulator is started.
    if (IsSkipped() || HasFatalFailure()) return;  // handed to a process of its own
    emulator.start();
    AppleSignInKit::shared().reset();
    GameCenterKit::shared().reset();
  }
  // GoogleTest runs this after a skipped SetUp as well, so these calls also meet an emulator that
  // was never started. When the count differs, the message gives the first rejection's path and
  // reason.
  void TearDown() override {
    const auto rejections = emulator.rejections();
    EXPECT_EQ(rejections.size(), expectedRejections)
        << (rejections.empty() ? "" : rejections.front().path + ": " + rejections.front().reason);
    emulator.stop();
    GlobalFacadeTest::TearDown();
  }
  // Uses the common Global configuration with the server address replaced by the emulator's, so
  // the emulator must already be running. The start-up answers within the call, which is why
  // nothing is waited for before the assertion. A failed assertion here returns only from this
  // helper, not from the test.
  void start() {
    auto file = globalConfigFile();
    file["project"]["sdk_host_domain"] = emulator.baseUrl();
    writeConfigFile(file);
    facade().sdkInitialize(VeskAPI::DaduDIDOptions(), delegate);
    ASSERT_EQ(delegate->callNames(), Strings{"onInitNotifierSuccess"});
  }
  // Runs the call and waits for the delegate's next call; its name and result (or "" when none
  // came before the main queue fell idle with no request in flight).
  std::pair<std::string, json> answerOf(const std::function<void()>& call) {
    // Counted before the call, because the answer may arrive within it. After the start-up alone
    // the count is 1, so the wait is for a second call; counting afterwards could wait for one
    // that never comes.
    const auto before = delegate->calls().size();
    call();
    if (!waitForCalls(*delegate, before + 1)) return {"", nullptr};
    const auto last = delegate->calls().back();
    // A call without a result text gives null. Any other is cut down to its sdk and channel parts,
    // so it compares directly with what failure() builds.
    return {last.name, last.argument.empty() ? json(nullptr) : failurePart(last.argument)};
  }
  // Runs the main queue until the emulator has seen `count` requests under `path`.
  bool waitForRequests(const std::string& path, std::size_t count) {
    // A request seen by the emulator does not mean that its reply has been handled here, so the
    // tests using this wait a second time for the effect of the reply.
    return VeskPlatform::MainQueue::shared().runUntil(
        [&] { return emulator.requests(path).size() >= count; }, std::chrono::seconds(60));
  }
  // An absent user info is read as the text "null" and becomes a JSON null, so there is no empty
  // optional to take a value from.
  json userInfo() { return json::parse(facade().getUserInfo().value_or("null")); }
  void guestLogin() {
    ASSERT_EQ(answerOf([] { facade().accountLogin(R"({"accountType":"1"})", nullptr); }).first,
              "onAccountLoginSuccess");
  }

  VeskEmulator::Emulator emulator;
  std::size_t expectedRejections = 0;
};

// The emulator's own account record is the reference for uid and cpUid, so the test relies on no
// fixed ids. The second login must find the same account, yet receive a new access token.
TEST_F(GlobalAccountTest, GuestLoginFillsTheAccountAndASecondLoginIsNoLongerNew) {
  start();
  guestLogin();
  const auto first = userInfo();
  ASSERT_EQ(emulator.globalAccounts().size(), 1u);
  const auto account = emulator.globalAccounts().front();
  EXPECT_EQ(first["uid"], account["uid"]);
  EXPECT_EQ(first["cpUid"], account["cpUid"]);
  EXPECT_EQ(first["newUser"], true);
  EXPECT_FALSE(first["accessToken"].get<std::string>().empty());
  EXPECT_EQ(GBAccount::shared().loginType(), 1);
  // A guest login has an endpoint of its own. Its app_channel equals the accountType "1" of the
  // call, and its app_id equals the configured sdk_app_id.
  const auto request = emulator.requests("/uout/auth/device").front();
  EXPECT_EQ(request.params["app_channel"], "1");
  EXPECT_EQ(request.params["app_id"], "1001");

  guestLogin();
  const auto second = userInfo();
  EXPECT_EQ(second["uid"], first["uid"]);
  EXPECT_EQ(second["newUser"], false);
  EXPECT_NE(second["accessToken"], first["accessToken"]);
  EXPECT_EQ(trackedSteps().back(), "login_success");
}

// Each case scripts one handler call and runs a whole login. The kit's own error, code 3 with its
// text, travels in the channel part. A player who still needs to sign in brings no such error, so
// the channel part keeps 999 and an empty text.
TEST_F(GlobalAccountTest, GameCenterOnlyAnAuthenticatedPlayerLogsIn) {
  start();
  struct Case {
    const char* name;
    std::vector<GameCenterKit::HandlerCall> calls;
    std::string callback;
    json result;
  } cases[] = {
      {"authenticated",
       {GameCenterKit::HandlerCall::authenticated("G:42", "Ace")},
       "onAccountLoginSuccess",
       nullptr},
      {"needs sign-in",
       {GameCenterKit::HandlerCall::needsSignIn()},
       "onAccountLoginFailureWithResult",
       failure(100010, "登录失败")},
      {"failed",
       {GameCenterKit::HandlerCall::failed(3, "not available")},
       "onAccountLoginFailureWithResult",
       failure(100010, "登录失败", 3, "not available")},
  };
  for (const auto& c : cases) {
    GameCenterKit::shared().setScript(c.calls);
    const auto [name, result] =
        answerOf([] { facade().accountLogin(R"({"accountType":"5"})", nullptr); });
    EXPECT_EQ(name, c.callback) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
  }
  const auto request = emulator.requests("/uchannel/auth/login").front();
  // The player id itself is sent as the token, without a uid, and release_version matches the
  // configured sdk_plan_id.
  EXPECT_EQ(request.params["auth_token"], "G:42");
  EXPECT_EQ(request.params["app_channel"], "5");
  EXPECT_EQ(request.params["release_version"], "7");
  EXPECT_FALSE(request.params.contains("uid"));
  // One request for three logins: the two players who were not authenticated were stopped before
  // the network.
  EXPECT_EQ(emulator.requests("/uchannel/").size(), 1u);
}

TEST_F(GlobalAccountTest, GameCenterHandlerCalledAgainCompletesTheLoginOnceAndLaterCallsAreLogged) {
  start();
  // The handler runs three times in all: twice from this script and once by hand after the login
  // has ended. The first run completes the login and the other two are only logged, hence the two
  // log lines expected below.
  GameCenterKit::shared().setScript({GameCenterKit::HandlerCall::authenticated("G:1", "One"),
                                     GameCenterKit::HandlerCall::authenticated("G:1", "One")});
  facade().accountLogin(R"({"accountType":"5"})", nullptr);
  // Two calls are the start-up's success and the login's.
  ASSERT_TRUE(waitForCalls(*delegate, 2));
  GameCenterKit::shared().callHandler(GameCenterKit::HandlerCall::failed(2, "signed out"));
  // Lets any work queued by the late handler call run before the checks; otherwise a second
  // callback could go unnoticed.
  VeskPlatform::MainQueue::shared().drain();
  EXPECT_EQ(delegate->callNames(), (Strings{"onInitNotifierSuccess", "onAccountLoginSuccess"}));
  EXPECT_EQ(emulator.requests("/uchannel/auth/login").size(), 1u);
  EXPECT_EQ(logs.containing("Game Center 回调已处理，忽略").size(), 2u);
}

TEST_F(GlobalAccountTest, AppleLoginSendsTheUserAndReportsCancelAndFailureAsLoginFailures) {
  start();
  auto& kit = AppleSignInKit::shared();
  // The five outcomes are used up one per login in this order, so the rows of the expected table
  // below must follow the order of the last four.
  kit.enqueue(AppleSignInKit::Outcome::authorized(appleCredential("apple-user")));
  kit.enqueue(AppleSignInKit::Outcome::cancelled());
  kit.enqueue(AppleSignInKit::Outcome::failed(AppleSignInKit::Failed));
  kit.enqueue(AppleSignInKit::Outcome::failed(1005));
  kit.enqueue(AppleSignInKit::Outcome::otherCredential());
  auto login = [] { facade().accountLogin(R"({"accountType":"7"})", nullptr); };

  EXPECT_EQ(answerOf(login).first, "onAccountLoginSuccess");
  const auto request = emulator.requests("/uchannel/auth/login").front();
  EXPECT_EQ(request.params["uid"], "apple-user");
  EXPECT_EQ(request.params["auth_token"], "identity-apple-user");
  // Compared as text, so spacing counts too.
  EXPECT_EQ(request.params["ext_data"], R"({"api_version":"2.0"})");
  EXPECT_EQ(request.params["app_channel"], "7");
  EXPECT_EQ(GBAccount::shared().loginType(), 7);

  const auto error = [](int code) {
    return "The operation couldn't be completed. (error " + std::to_string(code) + ".)";
  };
  // The first number is the SDK's code, the second the kit's. A cancelled sign-in has the SDK code
  // 100090 but still arrives as a failure, not through onAccountLoginCancel. Code 1005 has no SDK
  // message, so that text is empty. A credential of another kind carries no kit error and keeps
  // the channel default 999.
  const std::pair<std::string, json> expected[] = {
      {"onAccountLoginFailureWithResult", failure(100090, "用户取消了授权请求", 1001, error(1001))},
      {"onAccountLoginFailureWithResult", failure(100010, "授权请求失败", 1004, error(1004))},
      {"onAccountLoginFailureWithResult", failure(100010, "", 1005, error(1005))},
      {"onAccountLoginFailureWithResult", failure(100010, "授权信息不符")},
  };
  for (const auto& e : expected) EXPECT_EQ(answerOf(login), e);
  // Still the single request of the first login: no failed authorization was sent to the server.
  EXPECT_EQ(emulator.requests("/uchannel/").size(), 1u);
  ASSERT_TRUE(kit.lastRequest());
  EXPECT_EQ(kit.lastRequest()->requestedScopes,
            (std::vector<AppleSignInKit::Scope>{AppleSignInKit::Scope::fullName,
                                                AppleSignInKit::Scope::email}));
}

TEST_F(GlobalAccountTest, ModuleLoginsAnswerFromTheirThreadAndAMissingModuleAnswersAFailure) {
  registerLoginModules();
  start();
  nextModuleAnswer() = {0, std::nullopt, authModel("fb-token", "fb-business")};
  ASSERT_EQ(answerOf([] { facade().accountLogin(R"({"accountType":"3"})", nullptr); }).first,
            "onAccountLoginSuccess");
  const auto facebook = emulator.requests("/uchannel/auth/login").back();
  // A business token, when there is one, is sent as uid in place of the user id, which authModel()
  // made equal to the token.
  EXPECT_EQ(facebook.params["uid"], "fb-business");
  EXPECT_EQ(facebook.params["auth_token"], "fb-token");
  EXPECT_EQ(GBAccount::shared().loginType(), 3);

  nextModuleAnswer() = {0, std::nullopt, authModel("naver-token")};
  EXPECT_EQ(answerOf([] { facade().accountLogin(R"({"accountType":"54"})", nullptr); }).first,
            "onAccountLoginSuccess");
  EXPECT_EQ(GBAccount::shared().loginType(), 54);

  // The module's message "失败" becomes the SDK's text, while its error 77 with "denied" goes into
  // the channel part.
  nextModuleAnswer() = {100010, VeskError{77, "denied"}, nullptr};
  EXPECT_EQ(answerOf([] { facade().accountLogin(R"({"accountType":"54"})", nullptr); }),
            std::make_pair(std::string("onAccountLoginFailureWithResult"),
                           failure(100010, "失败", 77, "denied")));

  // LINE has no module: the login and the bind still answer, naming the missing module, and the
  // login is tracked as a failed one.
  const auto missing = failure(100010, "VeskLineLogin 模块加载失败");
  // timeline() first takes in the steps tracked so far, so this size separates everything older
  // from the entries of the next login.
  const auto before = delegate->timeline().size();
  EXPECT_EQ(answerOf([] { facade().accountLogin(R"({"accountType":"23"})", nullptr); }),
            std::make_pair(std::string("onAccountLoginFailureWithResult"), missing));
  const auto timeline = delegate->timeline();
  // Steps are noted ahead of the call that follows them, so this order shows that login_fail was
  // tracked before the delegate heard of the failure.
  EXPECT_EQ(Strings(timeline.begin() + static_cast<std::ptrdiff_t>(before), timeline.end()),
            (Strings{"step login_start", "step login_fail", "onAccountLoginFailureWithResult"}));
  EXPECT_EQ(answerOf([] { facade().accountBind(R"({"accountType":23})"); }),
            std::make_pair(std::string("onAccountBindFailureWithResult"), missing));
  // The two are the Facebook login and the first Naver login. Neither the denied login nor the
  // calls without a module reached the server.
  EXPECT_EQ(emulator.requests("/uchannel/").size(), 2u);
  EXPECT_EQ(GBAccount::shared().loginType(), 54);  // unchanged by the failures
}

TEST_F(GlobalAccountTest, BindAddsThePlatformToTheCurrentAccountOrReportsWhyNot) {
  start();
  guestLogin();
  const auto uid = userInfo()["uid"];
  GameCenterKit::shared().setScript({GameCenterKit::HandlerCall::authenticated("G:9", "Nine")});
  // The bind calls give accountType as a number, while the login calls give it as text.
  EXPECT_EQ(answerOf([] { facade().accountBind(R"({"accountType":5})"); }).first,
            "onAccountBindSuccess");
  const auto request = emulator.requests("/uchannel/relate/bind").back();
  // The path carries the app id 1001, the platform 5 being bound and the plan id 7.
  EXPECT_EQ(request.path, "/uchannel/relate/bind/1001/5/7");
  // The uid is a number in the user info but text in the request's form, so its dumped form is
  // compared.
  EXPECT_EQ(request.params["uid"], uid.dump());
  EXPECT_EQ(request.params["channel_token"], "G:9");
  // The ids of other platforms are left out altogether, not sent empty.
  EXPECT_FALSE(request.params.contains("apple_id"));
  EXPECT_FALSE(request.params.contains("facebook_id"));
  EXPECT_EQ(userInfo()["uid"], uid);
  EXPECT_EQ(userInfo()["relateType"], 5);
  // A successful bind also moves the login type from the guest's 1 to the bound platform.
  EXPECT_EQ(GBAccount::shared().loginType(), 5);

  // An Apple account that already belongs to another account is refused by the server.
  AppleSignInKit::shared().enqueue(AppleSignInKit::Outcome::authorized(appleCredential("taken")));
  // This Apple login creates the account that owns "taken". The guest login after it makes the
  // guest account current again, so the bind is tried from a different account and the server has
  // something to refuse.
  ASSERT_EQ(answerOf([] { facade().accountLogin(R"({"accountType":"7"})", nullptr); }).first,
            "onAccountLoginSuccess");
  guestLogin();
  AppleSignInKit::shared().enqueue(AppleSignInKit::Outcome::authorized(appleCredential("taken")));
  // The server's own code 2 and its reason are handed on in the sdk part.
  EXPECT_EQ(answerOf([] { facade().accountBind(R"({"accountType":7})"); }),
            std::make_pair(std::string("onAccountBindFailureWithResult"),
                           failure(2, "already bound to another account")));
  EXPECT_EQ(emulator.requests("/uchannel/relate/bind").back().params["apple_id"], "taken");
  EXPECT_EQ(GBAccount::shared().loginType(), 1);  // unchanged by the refusal

  // Here the sign-in itself fails, so the bind answers with the same failure as a login would.
  GameCenterKit::shared().setScript({GameCenterKit::HandlerCall::needsSignIn()});
  EXPECT_EQ(
      answerOf([] { facade().accountBind(R"({"accountType":5})"); }),
      std::make_pair(std::string("onAccountBindFailureWithResult"), failure(100010, "登录失败")));
}

TEST_F(GlobalAccountTest, LogoutClearsTheAccountSilentlyAndASecondLogoutIsRefused) {
  start();
  guestLogin();
  const auto callsBefore = delegate->calls().size();
  facade().accountLogout();
  // A successful logout makes no delegate call, so answerOf() cannot be used. The request shows
  // that the server was reached, and the emptied token below shows that the reply was handled.
  ASSERT_TRUE(waitForRequests("/uout/auth/logout", 1));
  VeskPlatform::MainQueue::shared().runUntil([] { return GBAccount::shared().token().empty(); },
                                             std::chrono::seconds(60));
  EXPECT_EQ(delegate->calls().size(), callsBefore);
  // The record is reset, not removed: the ids go to 0, the token is empty and newUser is true
  // again.
  EXPECT_EQ(userInfo(), json::parse(R"({"accessToken":"","cpUid":0,"newUser":true,)"
                                    R"("relateType":0,"uid":0})"));
  EXPECT_EQ(GBAccount::shared().loginType(), 1);
  // The server keeps the account and only marks it as signed out.
  EXPECT_FALSE(emulator.globalAccounts().front()["signedIn"].get<bool>());

  // The token was emptied by the first logout, so the server refuses this one and the refusal does
  // reach the delegate.
  EXPECT_EQ(answerOf([] { facade().accountLogout(); }),
            std::make_pair(std::string("onAccountLogoutFailureWithResult"),
                           failure(1, "invalid access_token")));
}

// A successful deletion is silent as well and leaves the local record as it was. The log line is
// therefore the sign waited for once the request has been seen.
TEST_F(GlobalAccountTest, DeletionRemovesTheAccountSilentlyAndSendsOnlyTextRoleAndServer) {
  start();
  guestLogin();
  const auto info = userInfo();
  const auto callsBefore = delegate->calls().size();
  facade().accountDelete(R"({"roleID":5,"serverID":"s1"})");
  ASSERT_TRUE(waitForRequests("/uout/auth/delete/account", 1));
  VeskPlatform::MainQueue::shared().runUntil(
      [this] { return !logs.containing("删除账号").empty(); }, std::chrono::seconds(60));
  EXPECT_EQ(delegate->calls().size(), callsBefore);
  EXPECT_TRUE(emulator.globalAccounts().empty());
  EXPECT_EQ(userInfo(), info);  // the record is unchanged
  const auto request = emulator.requests("/uout/auth/delete/account").front();
  EXPECT_EQ(request.params["role_id"], "");  // a number is sent as the empty text
  EXPECT_EQ(request.params["server_id"], "s1");
  // Equals the login type of the guest account, 1, and plan_id again matches the configuration.
  EXPECT_EQ(request.params["channel_id"], "1");
  EXPECT_EQ(request.params["plan_id"], "7");

  // The local record survived the deletion, so a second request still goes out, and the server no
  // longer knows the account.
  EXPECT_EQ(answerOf([] { facade().accountDelete(R"({})"); }),
            std::make_pair(std::string("onAccountDeleteFailureWithResult"),
                           failure(1, "invalid auth_token")));
}

TEST_F(GlobalAccountTest, EachOperationReportsANetworkFailureThroughItsCallback) {
  start();
  guestLogin();
  // The sign-in has to succeed, so that the failure comes from the server call behind it. One
  // script serves both the Game Center login and the bind.
  GameCenterKit::shared().setScript({GameCenterKit::HandlerCall::authenticated("G:3", "Three")});
  // A fault's path also matches longer ones: "/uout/auth/delete" catches the request to
  // "/uout/auth/delete/account".
  struct Case {
    const char* path;
    std::function<void()> call;
    const char* callback;
  } cases[] = {
      {"/uout/auth/device", [] { facade().accountLogin(R"({"accountType":"1"})", nullptr); },
       "onAccountLoginFailureWithResult"},
      {"/uchannel/auth/login", [] { facade().accountLogin(R"({"accountType":"5"})", nullptr); },
       "onAccountLoginFailureWithResult"},
      {"/uchannel/relate/bind", [] { facade().accountBind(R"({"accountType":5})"); },
       "onAccountBindFailureWithResult"},
      {"/uout/auth/logout", [] { facade().accountLogout(); }, "onAccountLogoutFailureWithResult"},
      {"/uout/auth/delete", [] { facade().accountDelete(R"({})"); },
       "onAccountDeleteFailureWithResult"},
  };
  // No failed operation may touch the record, not even a logout or a deletion. That also lets the
  // cases run in a row on the one guest login above.
  const auto before = userInfo();
  for (const auto& c : cases) {
    VeskEmulator::Fault fault;
    fault.closeConnection = true;
    emulator.injectFault(c.path, fault);
    EXPECT_EQ(answerOf(c.call), std::make_pair(std::string(c.callback), failure(400, "网络错误")))
        << c.path;
  }
  EXPECT_EQ(userInfo(), before);
}

TEST_F(GlobalAccountTest, AGuestLoginAgainstATricklingServerFailsAtItsTimeout) {
  // Before the session is made. Short, so that the trickled login fails in seconds; long enough for
  // the login after it, a real exchange under the same session, on a loaded machine or a sanitizer
  // build.
  const std::chrono::milliseconds timeout(3000);
  overrideSessionTimeout(timeout);
  start();
  // Must exist before the login starts, so that the time-out its transfer ran under is recorded.
  const VeskPlatform::HTTPSessionTesting::Recording transfers;
  VeskEmulator::Fault trickle;
  // At two bytes a second the reply never pauses for as long as three seconds, so a limit on idle
  // time alone would not end it; the limit has to cover the whole exchange.
  trickle.trickleBytesPerSecond = 2;
  emulator.injectFault("/uout/auth/device", trickle);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(
      answerOf([] { facade().accountLogin(R"({"accountType":"1"})", nullptr); }),
      std::make_pair(std::string("onAccountLoginFailureWithResult"), failure(400, "网络错误")));
  const auto took = std::chrono::steady_clock::now() - started;
  // The login ran under the short time-out (the trickled reply would take minutes), so a longer
  // one fails here however loaded the machine; and it did not end before it.
  EXPECT_EQ(transfers.timeoutsMs("/uout/auth/device"), std::vector<std::int64_t>{timeout.count()});
  // With 3000 ms the login must have taken at least 2950 ms; the 50 ms allow for small differences
  // between the two time measurements.
  EXPECT_GE(took, timeout - std::chrono::milliseconds(50));
  guestLogin();  // the next login is served normally
}

TEST_F(GlobalAccountTest, UnreadableRepliesAndPlatformsWithoutASignInAreAnswered) {
  start();
  VeskEmulator::Fault fault;
  // The integer in the text becomes the SDK code 9 of the failure.
  fault.serverCode = "9";  // a refusal with an integer code and its reason
  emulator.injectFault("/uout/auth/device", fault);
  EXPECT_EQ(answerOf([] { facade().accountLogin(R"({"accountType":"1"})", nullptr); }),
            std::make_pair(std::string("onAccountLoginFailureWithResult"),
                           failure(9, "injected failure")));
  // These three are valid platform kinds, as daduDIDPlatformTypeFromRaw() accepts them, but the
  // Global login has no sign-in for them. It answers by itself, without a request to the channel
  // login.
  for (const char* type : {"2", "6", "-1"}) {
    EXPECT_EQ(answerOf([type] {
                facade().accountLogin(std::string(R"({"accountType":")") + type + "\"}", nullptr);
              }),
              std::make_pair(std::string("onAccountLoginFailureWithResult"),
                             failure(100010, "不支持的账号类型")))
        << type;
  }
  EXPECT_TRUE(emulator.requests("/uchannel/").empty());
}

TEST_F(GlobalAccountTest, TheEmulatorRejectsEachAccountCallWithAWrongSignature) {
  start();
  guestLogin();
  // The form of a genuine guest login is reused with only its signature replaced. Although the
  // other endpoints take other parameters, each must answer "sign error", which shows that the
  // signature is judged before the rest.
  const auto device = emulator.requests("/uout/auth/device").front().params;
  // Posts directly to the emulator, because calls through the facade would be signed correctly.
  httplib::Client client("127.0.0.1", emulator.port());
  const Strings paths = {"/uout/auth/device", "/uchannel/auth/login/",
                         "/uchannel/relate/bind/1001/5/7", "/uout/auth/logout/",
                         "/uout/auth/delete/account"};
  for (const auto& path : paths) {
    httplib::Params form;
    for (const auto& [key, value] : device.items()) form.emplace(key, value.get<std::string>());
    // The form is a multimap: without this removal the new value would be added beside the genuine
    // signature instead of replacing it.
    form.erase("sign");
    form.emplace("sign", "0123456789abcdef0123456789abcdef");
    const auto reply = client.Post(path, form);
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(json::parse(reply->body)["code"], -1) << path;
  }
  const auto rejections = emulator.rejections();
  ASSERT_EQ(rejections.size(), paths.size());
  // The rejections are listed in the order of the posts, with each path kept as sent, including a
  // closing slash.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(rejections[i].path, paths[i]);
    EXPECT_EQ(rejections[i].reason, "sign error");
  }
  // Tells TearDown that these five rejections were intended; it otherwise accepts none.
  expectedRejections = paths.size();
  // Still only the account of the guest login: the refused device login created no second one, and
  // the refused deletion removed nothing.
  EXPECT_EQ(emulator.globalAccounts().size(), 1u);
}
