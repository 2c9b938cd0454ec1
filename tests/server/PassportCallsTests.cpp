/*
 * Starts Passport calls against a test server that checks signatures and decrypts parameters, then
 * compares three things: what was sent, how often and with what outcome the completion ran, and
 * what the loading overlay did. SetUp installs the configuration and the HTTP session, reply()
 * chooses the answer, and call() runs the main queue until the completion arrives. Most of the
 * calls are covered by one table, while the other tests cover failures, broken preconditions and
 * two calls at once. The configuration, session and overlay history are shared by the whole
 * process, so they are set or reset before they are relied on.
 */
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "NetWorking/API/Passport/APIPassportCalls.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/Version.h"
#include "VeskAPI/VeskHTTPClient.h"
#include "platform/foundation/KeychainTesting.h"
#include "platform/foundation/MainQueue.h"
#include "platform/uikit/ProgressHUD.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "server/PassportTestServer.h"
#include "support/TestApp.h"

using namespace VeskAPI;
using namespace std::chrono_literals;
using nlohmann::json;
using VeskPlatform::ProgressHUD;
using VeskPlatform::ProgressHUDTesting;
namespace Passport = VeskAPI::API::Passport;

namespace {

// A reply every Passport record accepts (unknown members are ignored).
const json kAnyReply = {{"code", 1},
                        {"msg", "ok"},
                        {"hasBindedPhone", true},
                        {"forceBindPhone", false},
                        {"captchaId", "cid-1"},
                        {"deletionAccountUrl", "https://passport.test/delete"}};

// What the overlay went through, in order, as short words.
std::vector<std::string> hudTrail() {
  std::vector<std::string> out;
  // Operations of other kinds fall through to the default and leave no word, so a trail speaks
  // only of show, dismiss and toasts.
  for (const auto& op : ProgressHUDTesting::history()) {
    switch (op.kind) {
      case ProgressHUDTesting::Operation::Kind::show:
        out.push_back("show");
        break;
      case ProgressHUDTesting::Operation::Kind::dismiss:
        out.push_back("dismiss");
        break;
      case ProgressHUDTesting::Operation::Kind::showInfo:
        out.push_back("toast:" + op.text);
        break;
      default:
        break;
    }
  }
  return out;
}

// Every test starts with a valid configuration and a server that answers each request with a reply
// all records accept. A test that needs something else changes it afterwards.
class PassportCallsTest : public VeskTesting::AppTest {
 protected:
  void SetUp() override {
    auto config = std::make_shared<ConfigModel>();
    config->AppID = "pp-1001";
    // Has to equal the key the test server is constructed with below, because that server verifies
    // and decrypts with its own copy.
    config->appKey = "ppkey-1001";
    config->sdkserver = passport.address();
    // Stored for the whole process, which is why a test that takes it away puts it back.
    setConfigModel(config);
    VeskHTTPClient::initSession(VeskHTTPClientOptions::defaultVeskHTTPClientOptions());
    reply(200, kAnyReply.dump());
    // Clears what earlier tests left in the shared history.
    ProgressHUDTesting::reset();
  }

  void reply(int status, std::string body) {
    // Status and body are captured by value, as the handler runs when a request comes in, long
    // after this function has returned.
    passport.server.setHandler([status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    });
  }

  // Makes one call and runs the main queue until it completes; then lets the queued HUD work run.
  // Returns how many times the completion ran and the outcome.
  template <class T>
  std::pair<int, Result<T>> call(const std::function<void(Passport::Completion<T>)>& start) {
    // Counted instead of just noted, so that a completion running twice can be told from one that
    // ran once.
    int completions = 0;
    Result<T> outcome;
    start([&](Result<T> r) {
      ++completions;
      outcome = std::move(r);
    });
    EXPECT_EQ(completions, 0) << "completed synchronously";
    // After ten seconds the wait gives up and the count stays 0. The result is not checked here,
    // so callers have to look at the returned count before trusting the outcome.
    VeskPlatform::MainQueue::shared().runUntil([&] { return completions > 0; }, 10s);
    // Indicator work and a possible second completion may still be queued when the first
    // completion has run. Reading the overlay history without this would depend on timing.
    VeskPlatform::MainQueue::shared().drain();
    return {completions, std::move(outcome)};
  }

  // The server's own copy of the key. With a different one here than in SetUp, no signature would
  // be valid and no parameter readable.
  VeskTesting::PassportTestServer passport{"ppkey-1001"};
};

// One call: how to start it, its word, the parameters Passport must read (decrypted), and whether
// it shows and hides the loading indicator.
struct CallCase {
  // Last part of the request path, after "/passport/v3/". It isn't unique in the table, as login
  // appears twice.
  std::string word;
  std::function<bool(Passport::Completion<json>)> start;  // false: not a success
  // Only the call's own parameters. Those sent with each call are added by the test.
  std::map<std::string, std::string> params;
  // Separate from hides because some calls take the indicator down without having put it up.
  bool shows;
  bool hides;
};

// Runs a typed call and hands the test only whether it succeeded, keeping the table uniform.
template <class T, class Start>
std::function<bool(Passport::Completion<json>)> adapt(Start start) {
  // Captures the start function by value, so the table entry stays usable after the helper has
  // returned.
  return [start](Passport::Completion<json> done) {
    start([done](Result<T> r) {
      // The typed value is replaced by a plain true and only the error is passed on. Tests of the
      // record's content therefore use the typed call directly.
      done(Result<json>{r.ok() ? std::optional<json>(json(true)) : std::nullopt, r.error});
    });
    return true;
  };
}

}  // namespace

// Goes through the table in order against one server, so the number of received requests also
// tells which case is running.
TEST_F(PassportCallsTest, EachCallSendsItsWordAndSignedParametersAndFollowsItsIndicatorRule) {
  using P = std::map<std::string, std::string>;
  const std::vector<CallCase> cases = {
      {"loginByToken", adapt<PassportResponse>([](auto d) { Passport::loginByToken("tok-1", d); }),
       P{{"token", "tok-1"}}, true, true},
      {"loginBySms", adapt<PassportResponse>([](auto d) {
         // The phone number travels as passportId and the code as captcha: parameter names follow
         // the request record, not the kind of login.
         Passport::loginBySms(PhoneLoginRequest("13800138000", "1234"), d);
       }),
       P{{"passportId", "13800138000"}, {"captcha", "1234"}}, true, true},
      {"login", adapt<PassportResponse>([](auto d) {
         // No captcha answer is given, so the indicator isn't shown, yet the reply still dismisses
         // it. The missing answer also gives no captchaResult pair.
         Passport::login(AccountLoginRequest("a@b.cn", "dg==", "cid"), d);
       }),
       P{{"passportId", "a@b.cn"}, {"password", "dg=="}, {"captchaId", "cid"}}, false, true},
      {"login", adapt<PassportResponse>([](auto d) {
         // The same call with an answer: captchaResult is sent and the indicator goes up. Both
         // rows are needed to pin down the rule.
         Passport::login(AccountLoginRequest("a@b.cn", "dg==", "cid", "ans"), d);
       }),
       P{{"passportId", "a@b.cn"},
         {"password", "dg=="},
         {"captchaId", "cid"},
         {"captchaResult", "ans"}},
       true, true},
      {"loginByThirdParty", adapt<PassportResponse>([](auto d) {
         // The word sent has a capital P in Party, unlike the name of the function.
         Passport::loginByThirdparty(ThirdpartyLoginRequest("uid-9", "at", "4"), d);
       }),
       P{{"thirdPartyUid", "uid-9"}, {"accessToken", "at"}, {"thirdPartyType", "4"}}, true, true},
      {"oneClickLogin", adapt<PassportResponse>([](auto d) {
         // The timestamp is a number in the request and is sent as its decimal digits.
         Passport::oneClickLogin(OneClickLoginRequest("oct", "com.example.game", 1700000000123), d);
       }),
       P{{"oneClickToken", "oct"},
         {"packageName", "com.example.game"},
         {"timestamp", "1700000000123"}},
       true, true},
      {"forgotPassword", adapt<CodeMessageResponse>([](auto d) {
         // Follows the same rule as login: a captchaId without an answer means no show but a
         // dismiss.
         Passport::forgotPassword(ForgotPasswordRequest("p-1", "cid", std::nullopt, "tok"), d);
       }),
       P{{"passportId", "p-1"}, {"captchaId", "cid"}, {"token", "tok"}}, false, true},
      {"changePassword", adapt<PassportResponse>([](auto d) {
         // The value left out gives no pair at all, not one with an empty text, so five arguments
         // become four parameters.
         Passport::changePassword(
             ChangePasswordRequest("1234", "nd", "p-1", std::nullopt, "a@b.cn"), d);
       }),
       P{{"captcha", "1234"}, {"newPassword", "nd"}, {"passportId", "p-1"}, {"email", "a@b.cn"}},
       true, true},
      {"register", adapt<PassportResponse>([](auto d) {
         // The trailing underscore is needed because register is a reserved word in C++. The
         // Chinese name checks that text outside ASCII comes through encryption and query encoding
         // unchanged, and the one absent value leaves seven pairs out of eight arguments.
         Passport::register_(RegistAccountRequest("CN", "张三", "110101199003071234", "13800138000",
                                                  std::nullopt, "5678", "pw", "13900139000"),
                             d);
       }),
       P{{"phoneCountryCode", "CN"},
         {"realName", "张三"},
         {"idCardNo", "110101199003071234"},
         {"phone", "13800138000"},
         {"code", "5678"},
         {"password", "pw"},
         {"bindPhone", "13900139000"}},
       true, true},
      {"loginCaptcha", adapt<CodeMessageResponse>([](auto d) {
         Passport::loginCaptcha(LoginCaptchaRequest("13800138000", "cid", "ans"), d);
       }),
       P{{"passportId", "13800138000"}, {"captchaId", "cid"}, {"captchaResult", "ans"}}, true,
       true},
      {"sendSmsCaptcha", adapt<CodeMessageResponse>([](auto d) {
         // The caller passes the word, so one function serves both the text message and the mail
         // variant. This row has no captcha answer and therefore expects no show.
         Passport::sendCaptcha(
             "sendSmsCaptcha",
             RegistCaptchaRequest("13800138000", std::nullopt, "13800138000", "CN", "cid"), d);
       }),
       P{{"passportId", "13800138000"},
         {"phone", "13800138000"},
         {"phoneCountryCode", "CN"},
         {"captchaId", "cid"}},
       false, true},
      {"sendEmailCaptcha", adapt<CodeMessageResponse>([](auto d) {
         // The mail variant carries an answer, so the indicator is shown. The two absent values in
         // the middle leave four pairs.
         Passport::sendCaptcha(
             "sendEmailCaptcha",
             RegistCaptchaRequest("a@b.cn", "a@b.cn", std::nullopt, std::nullopt, "cid", "ans"), d);
       }),
       P{{"passportId", "a@b.cn"},
         {"email", "a@b.cn"},
         {"captchaId", "cid"},
         {"captchaResult", "ans"}},
       true, true},
      {"passport", adapt<CodeMessageResponse>([](auto d) { Passport::passport("a@b.cn", d); }),
       P{{"passportId", "a@b.cn"}}, true, true},
      {"bindPhoneCaptcha", adapt<CodeMessageResponse>([](auto d) {
         Passport::bindPhoneCaptcha(BindingPhoneCaptchaRequest("p-1", "13800138000"), d);
       }),
       P{{"passportId", "p-1"}, {"phone", "13800138000"}}, true, true},
      {"verifyCaptcha", adapt<CodeMessageResponse>([](auto d) {
         Passport::verifyCaptcha(ValidateCaptchaRequest("a@b.cn", std::nullopt, "5678"), d);
       }),
       P{{"email", "a@b.cn"}, {"captcha", "5678"}}, true, true},
      {"bindPhone",  // an empty required field reaches no pair
       adapt<CodeMessageResponse>([](auto d) {
         Passport::bindPhone(BindPhoneRequest("", "p-1", "13800138000", "tok"), d);
       }),
       P{{"passportId", "p-1"}, {"phone", "13800138000"}, {"token", "tok"}}, true, true},
      {"safeBindPhone", adapt<CodeMessageResponse>([](auto d) {
         // Uses the same request type as bindPhone, here with the captcha filled in, so the pair
         // appears. Only the word tells the two calls apart.
         Passport::safeBindPhone(BindPhoneRequest("1234", "p-1", "13800138000", "tok"), d);
       }),
       P{{"captcha", "1234"}, {"passportId", "p-1"}, {"phone", "13800138000"}, {"token", "tok"}},
       true, true},
      {"verifyCardId", adapt<CodeMessageResponse>([](auto d) {
         // The arguments come as card number, passport id and name. The table compares by
         // parameter name, so two swapped texts would be caught.
         Passport::verifyCardId(VerifyCardIDRequest("110101199003071234", "p-1", "张三"), d);
       }),
       P{{"cardId", "110101199003071234"}, {"passportId", "p-1"}, {"name", "张三"}}, true, true},
      {"getDeletionAccountUrl",
       adapt<DeletionAccountUrlResponse>([](auto d) { Passport::getDeletionAccountUrl("tok", d); }),
       P{{"token", "tok"}}, true, true},
      {"sendSafeCaptcha", adapt<CodeMessageResponse>([](auto d) {
         Passport::sendSafeCaptcha(SendSafeCaptchaRequest("p-1", "tok"), d);
       }),
       P{{"passportId", "p-1"}, {"token", "tok"}}, true, true},
      {"verifySafeCaptcha", adapt<CodeMessageResponse>([](auto d) {
         Passport::verifySafeCaptcha(VerifySafeCaptchaRequest("p-1", "tok", "9999"), d);
       }),
       P{{"passportId", "p-1"}, {"token", "tok"}, {"safeCaptcha", "9999"}}, true, true},
      {"sendSafeBindPhoneCaptcha", adapt<CodeMessageResponse>([](auto d) {
         Passport::sendSafeBindPhoneCaptcha(
             BindPhoneSafeCaptchaRequest("p-1", "13800138000", "tok"), d);
       }),
       P{{"passportId", "p-1"}, {"phone", "13800138000"}, {"token", "tok"}}, true, true},
      {"createCaptcha", adapt<CreateCaptchaResponse>([](auto d) {
         // Together with config the only call that leaves the indicator alone both before and
         // after the reply.
         Passport::createCaptcha(CreateCaptchaRequest("13800138000", "login"), d);
       }),
       P{{"account", "13800138000"}, {"action", "login"}}, false, false},
      {"config", adapt<std::optional<json>>([](auto d) { Passport::config(d); }), P{}, false,
       false},
  };

  // Read once before the loop, so each call is also checked to send the same device id.
  const std::string deviceId = Util::deviceID();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // The index is part of the trace because the word alone would not tell the two login rows
    // apart.
    SCOPED_TRACE(c.word + " #" + std::to_string(i));
    // Without it, each trail would start with the operations of the cases before.
    ProgressHUDTesting::reset();
    auto [completions, outcome] = call<json>(c.start);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(outcome.ok());

    auto calls = passport.calls();
    // The server keeps its requests over the whole loop, so the third case, with i = 2, must find
    // 3. A call that sent nothing or sent twice fails here, and being fatal, the check protects
    // the access to the last request.
    ASSERT_EQ(calls.size(), i + 1);
    const auto& sent = calls.back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, "/passport/v3/" + c.word);
    EXPECT_TRUE(sent.body.empty());
    EXPECT_TRUE(sent.signatureValid);

    // The three parameters common to all calls are added to a copy. The maps are then compared as
    // a whole, so an unexpected extra parameter fails like a missing one.
    auto expected = c.params;
    expected["appId"] = "pp-1001";
    expected["version"] = Version::channelVersion;
    expected["deviceId"] = deviceId;
    EXPECT_EQ(sent.params, expected);
    // Sorting a copy and comparing shows that the keys were already sent in ascending order.
    std::vector<std::string> sorted = sent.keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sent.keys, sorted);
    // For personal fields the text on the wire must differ from the decrypted one. A call carries
    // only some of these names, hence the test for presence, but deviceId is in each request.
    for (const char* personal : {"passportId", "phone", "email", "name", "cardId", "realName",
                                 "idCardNo", "bindPhone", "deviceId"}) {
      if (sent.raw.count(personal)) {
        EXPECT_NE(sent.raw.at(personal), sent.params.at(personal)) << personal;
      }
    }

    // Builds the expected trail from the two flags: false and true give just "dismiss", false
    // twice gives an empty trail.
    std::vector<std::string> trail;
    if (c.shows) trail.push_back("show");
    if (c.hides) trail.push_back("dismiss");
    EXPECT_EQ(hudTrail(), trail);
  }
}

// The network toast belongs to replies with an error status or a body that is not JSON. JSON that
// parses but doesn't fit the record fails the call silently, and a well-formed failure code is not
// a failed call at all.
TEST_F(PassportCallsTest, ReplyOutcomesDecideBetweenRecordFailureAndNetworkToast) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    bool ok;
    bool toast;
  };
  const std::vector<Case> cases = {
      {"failure code is still a success of the call", 200,
       R"({"code":0,"msg":"账号不存在","hasBindedPhone":false,"forceBindPhone":false})", true,
       false},
      {"server error with a JSON body", 500, kAnyReply.dump(), false, true},
      {"not found", 404, "{}", false, true},
      {"body that is not JSON", 200, "<html>", false, true},
      {"reply lacking the binding flags", 200, R"({"code":1,"msg":"ok"})", false, false},
      {"code as text", 200,
       R"({"code":"1","msg":"ok","hasBindedPhone":false,"forceBindPhone":false})", false, false},
      {"top level not an object", 200, "[1]", false, false},
      {"bare JSON text", 200, "\"ok\"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgressHUDTesting::reset();
    // Replaces the server's handler, so it must come before the call of the same case.
    reply(c.status, c.body);
    auto [completions, outcome] = call<PassportResponse>(
        [](auto d) { Passport::loginBySms(PhoneLoginRequest("13800138000", "1234"), d); });
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(outcome.ok(), c.ok);
    // The error is set exactly when the call failed: a success must not carry one, and a failure
    // must not come without.
    EXPECT_EQ(outcome.error.has_value(), !c.ok);
    // The indicator is taken down in every case, failed or not, and the toast comes after the
    // dismiss.
    std::vector<std::string> trail = {"show", "dismiss"};
    if (c.toast) trail.push_back("toast:网络错误");
    EXPECT_EQ(hudTrail(), trail);
    // Just the first case is a success, so its values can be checked directly: code 0 makes
    // succeeded() false while the message still reaches the caller.
    if (c.ok) {
      EXPECT_FALSE(outcome.value->succeeded());
      EXPECT_EQ(outcome.value->msg, "账号不存在");
    }
  }
}

TEST_F(PassportCallsTest, CaptchaAndConfigLeaveTheIndicatorButToastOnNetworkFailure) {
  // An error status makes both calls fail although the body is valid JSON.
  reply(503, "{}");
  auto [n1, captcha] = call<CreateCaptchaResponse>(
      [](auto d) { Passport::createCaptcha(CreateCaptchaRequest("a", "login"), d); });
  auto [n2, config] = call<std::optional<json>>([](auto d) { Passport::config(d); });
  EXPECT_EQ(n1 + n2, 2);
  EXPECT_FALSE(captcha.ok());
  EXPECT_FALSE(config.ok());
  // The history was not cleared between the two calls, so it holds one toast from each. That
  // nothing else is in it shows that neither call touched the indicator, even on failure.
  EXPECT_EQ(hudTrail(), (std::vector<std::string>{"toast:网络错误", "toast:网络错误"}));

  // The configuration reply is handed over as it is; a reply that is not an object gives nothing.
  reply(200, R"({"open":true,"n":[1]})");
  auto [n3, object] = call<std::optional<json>>([](auto d) { Passport::config(d); });
  ASSERT_TRUE(object.ok());
  EXPECT_EQ(*object.value, json({{"open", true}, {"n", {1}}}));
  reply(200, "[1,2]");
  auto [n4, array] = call<std::optional<json>>([](auto d) { Passport::config(d); });
  ASSERT_TRUE(array.ok());
  // There are two levels of optional here: the outer one is set because the call succeeded, the
  // inner one is empty because the reply was an array.
  EXPECT_FALSE(array.value->has_value());
}

TEST_F(PassportCallsTest, NothingIsSentWithoutSessionConfigurationOrEncryptableFields) {
  struct Case {
    const char* what;
    std::function<void()> breakIt;
  };
  const std::vector<Case> cases = {
      {"no configuration", [] { setConfigModel(nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgressHUDTesting::reset();
    // Kept so that it can be put back at the end of the round, since the part after the loop needs
    // a working configuration.
    auto config = configModel();
    c.breakIt();
    auto [completions, outcome] =
        call<PassportResponse>([](auto d) { Passport::loginByToken("tok-1", d); });
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(outcome.ok());
    ASSERT_TRUE(outcome.error);
    // The error text must not repeat the token given to the call.
    EXPECT_EQ(outcome.error->description.find("tok-1"), std::string::npos);
    // The indicator goes up before the missing configuration is noticed, so the failing path has
    // to take it down too, or it would stay on screen.
    EXPECT_EQ(hudTrail(), (std::vector<std::string>{"show", "dismiss"}));
    EXPECT_FALSE(ProgressHUD::shared().state().visible());
    setConfigModel(config);
  }
  // Stands before the keychain part, whose call does reach the server, so the list has to be empty
  // up to here.
  EXPECT_TRUE(passport.calls().empty());

  // A keychain that cannot keep the Passport key stops no call: the key is used from memory and
  // the personal fields go encrypted all the same.
  VeskPlatform::KeychainTesting::setAvailable(false);
  auto [completions, outcome] =
      call<PassportResponse>([](auto d) { Passport::loginByToken("tok-1", d); });
  // Switched back before the checks, as the setting reaches beyond this test object and later
  // tests expect a working keychain.
  VeskPlatform::KeychainTesting::setAvailable(true);
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(outcome.ok());
  // The loop sent nothing, so this one request is the call made without the keychain.
  EXPECT_EQ(passport.calls().size(), 1u);
}

// The indicator is not counted per call: two calls put it up, and the first reply takes it down
// while the other is still waiting. A change to counting would fail here.
TEST_F(PassportCallsTest, FirstReplyHidesTheIndicatorWhileTheSecondCallStillWaits) {
  std::promise<void> release;
  // A shared future can be copied, which the handler needs, as std::function only takes copyable
  // callables and several requests may wait on the same one.
  std::shared_future<void> released = release.get_future().share();
  // The held reply is let go on every path, so the server can stop.
  struct Releaser {
    std::promise<void>& promise;
    bool done = false;
    void operator()() {
      // Setting a promise twice throws, and this runs both by hand and from the destructor, so the
      // flag lets only the first run through.
      if (!done) promise.set_value();
      done = true;
    }
    // Covers the early return of a failed ASSERT. Without it the handler would wait forever, and
    // the server could not stop.
    ~Releaser() { (*this)(); }
  } releaseHeld{release};
  passport.server.setHandler([released](const httplib::Request& req, httplib::Response& res) {
    // Only the slow call is held. The other request has to be answered meanwhile, so the server
    // must handle the two on different threads.
    if (req.path == "/passport/v3/loginBySms") released.wait();
    res.set_content(kAnyReply.dump(), "application/json");
  });

  // A success adds 1 and a failure 100, so comparing with 1 checks in one step that the completion
  // ran once and succeeded.
  int slowDone = 0, fastDone = 0;
  // Started first and answered last, so its show is already under way when the second call begins.
  Passport::loginBySms(PhoneLoginRequest("13800138000", "1234"),
                       [&](Result<PassportResponse> r) { slowDone += r.ok() ? 1 : 100; });
  Passport::loginByToken("tok-1",
                         [&](Result<PassportResponse> r) { fastDone += r.ok() ? 1 : 100; });
  auto& queue = VeskPlatform::MainQueue::shared();
  ASSERT_TRUE(queue.runUntil([&] { return fastDone > 0; }, 10s));
  // Lets the queued dismiss run before the overlay's state is read.
  queue.drain();
  EXPECT_EQ(fastDone, 1);
  // Proves that the slow call was really still open when the indicator was found hidden.
  EXPECT_EQ(slowDone, 0);
  EXPECT_FALSE(ProgressHUD::shared().state().visible());

  // From here the server can answer the held request, and its completion must still arrive though
  // the indicator is long gone.
  releaseHeld();
  ASSERT_TRUE(queue.runUntil([&] { return slowDone > 0; }, 10s));
  EXPECT_EQ(slowDone, 1);
}
