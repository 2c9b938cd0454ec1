// The SDK's server calls against the local emulator of the publisher's servers, over loopback.
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "China/CHConfigManager.h"
#include "NetWorking/API/API_SDKServerPayment.h"
#include "NetWorking/API/Passport/APIPassportCalls.h"
#include "NetWorking/API/Passport/PassportLoginRequests.h"
#include "VeskAPI/APIPassport.h"
#include "VeskAPI/API_SDKServer.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/UtilSigning.h"
#include "VeskAPI/Version.h"
#include "VeskAPI/VeskHTTPClient.h"
#include "VeskAPI/VeskLoggerSetup.h"
#include "VeskEmulator/Emulator.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ManualClock.h"
#include "platform/logging/OSLog.h"
#include "support/ReferenceCrypto.h"
#include "support/StoreRecords.h"
#include "support/TestApp.h"
#include "support/listener/OwnProcess.h"

using namespace VeskAPI;
using namespace std::chrono_literals;
using nlohmann::json;
using VeskPlatform::MainQueue;
namespace Passport = VeskAPI::API::Passport;
namespace Reference = VeskTesting::Reference;

namespace {

// Gives a test its own emulator and its own app, wired together through the app's info. A test can
// leave refused requests to this fixture, because TearDown fails it when the emulator recorded a
// rejection, even if the calls themselves seemed to end well.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    emulator.start();
    auto info = VeskTesting::TestApp::defaultInfo();
    // The emulator is the server for configuration requests from here on. The Passport address is
    // not set here: it arrives inside the fetched configuration, which is why tests of later calls
    // fetch first. The emulator has to be started before its address is read, and the app needs
    // the finished info.
    info["DaduDIDServerUrl"] = emulator.baseUrl();
    app = std::make_unique<VeskTesting::TestApp>(info);
    VeskHTTPClient::initSession(VeskHTTPClientOptions::defaultVeskHTTPClientOptions());
  }
  void TearDown() override {
    // The failure text is evaluated when the check fails, so front() is not reached on an empty
    // list. The check comes before stop(), while the emulator still holds what it saw.
    EXPECT_TRUE(emulator.rejections().empty())
        << emulator.rejections().front().path << ": " << emulator.rejections().front().reason;
    emulator.stop();
  }

  // Runs one configuration fetch to its end (real time for the exchange, manual time for retries).
  CHConfigManager::ConfigResult fetch(CHConfigManager& manager) {
    // Stays empty until the completion runs, which tells "no answer yet" from an answer that is an
    // error. On a timeout the test has already been marked as failed and an empty result goes
    // back, so the caller can go on to its own assertions.
    std::optional<CHConfigManager::ConfigResult> result;
    // The completion has to be set before prepareRequest: with a fresh cache the manager delivers
    // inside that call, and a completion set afterwards would miss the result.
    manager.completion = [&](CHConfigManager::ConfigResult r) { result = std::move(r); };
    manager.prepareRequest();
    MainQueue::shared().runUntil([&] { return result.has_value(); }, 10s);
    EXPECT_TRUE(result.has_value());
    return result.value_or(CHConfigManager::ConfigResult{});
  }

  // Counts what reached the server, so a test can tell a cached answer from a fetched one: a
  // result with an unchanged count came without a request.
  size_t configRequests() const { return emulator.requests("/config/").size(); }

  // Declared before the app, so it is destroyed after it: the app never outlives the server its
  // info points to.
  VeskEmulator::Emulator emulator;
  std::unique_ptr<VeskTesting::TestApp> app;
};

TEST_F(EndToEnd, ConfigurationIsFetchedThenServedFromTheCacheWithoutARequest) {
  CHConfigManager first;
  auto fetched = fetch(first);
  ASSERT_TRUE(fetched.ok());
  EXPECT_EQ(fetched.value->passportUrl, emulator.passportUrl());
  EXPECT_EQ(configRequests(), 1u);

  // A new manager that is handed nothing from the first, so the configuration it delivers has to
  // come from a cache that outlives the manager object. The test does not run the main queue
  // before it looks at the flag; a delivery put off to the queue would leave it false.
  CHConfigManager second;
  bool delivered = false;
  second.completion = [&](CHConfigManager::ConfigResult r) { delivered = r.ok(); };
  second.prepareRequest();
  EXPECT_TRUE(delivered);  // before prepareRequest returned
  EXPECT_EQ(configRequests(), 1u);
}

// Three managers in turn: the first fills the cache, the second finds it expired and asks the
// server whether it changed, the third shows that the renewed expiry was stored and not merely
// returned. The manual clock makes an hour pass without waiting.
TEST_F(EndToEnd, ExpiredCacheAsksConditionallyAndA304RefreshesTheExpiry) {
  CHConfigManager first;
  ASSERT_TRUE(fetch(first).ok());
  app->clock()->advance(3601s);  // max-age=3600 has passed

  CHConfigManager second;
  auto refreshed = fetch(second);
  ASSERT_TRUE(refreshed.ok());
  auto seen = emulator.requests("/config/");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].headers["if-modified-since"], "Mon, 14 Dec 2026 08:00:00 GMT");
  // The expiry has to be a new one. The first lay 3600 seconds after the first fetch and the clock
  // has since moved 3601, so an expiry carried over unchanged would already be in the past and
  // fail here.
  EXPECT_GT(refreshed.value->cacheExpiredTime, CHConfigManager::now());

  CHConfigManager third;  // fresh again: no request
  ASSERT_TRUE(fetch(third).ok());
  EXPECT_EQ(configRequests(), 2u);
}

// Steps through the whole retry schedule by hand: one attempt at once, then retries after 2, 4, 8,
// 16 and 32 seconds. Each wait is checked from both sides, nothing sent one millisecond early and
// a request once the time is reached.
TEST_F(EndToEnd, FailedFetchesAreRetriedAfter2To32SecondsThenTheStaleCacheIsUsed) {
  CHConfigManager first;
  ASSERT_TRUE(fetch(first).ok());
  // Twice the cache's lifetime, so the manager has to ask the server first, yet the old
  // configuration is still there to fall back on when the attempts run out.
  app->clock()->advance(7200s);
  VeskEmulator::Fault drop;
  drop.closeConnection = true;
  // Six dropped connections cover the first attempt and its five retries. With fewer, a later
  // attempt would get a real answer and the stale cache would never be needed.
  drop.count = 6;
  emulator.injectFault("/config/", drop);

  CHConfigManager manager;
  // Set up by hand and not through fetch(), which would wait for the end: here the test has to
  // move the clock between the attempts.
  std::optional<CHConfigManager::ConfigResult> result;
  manager.completion = [&](CHConfigManager::ConfigResult r) { result = std::move(r); };
  manager.prepareRequest();
  auto& queue = MainQueue::shared();
  for (size_t attempt = 1; attempt <= 5; ++attempt) {
    // The count is attempt + 1 because the fetch that filled the cache is included: two requests
    // while attempt 1 is looked at. The pending timer matters too. The server sees a request
    // before the client has noticed the dropped connection, and moving the clock before the retry
    // is scheduled would start its wait from the wrong time.
    ASSERT_TRUE(queue.runUntil(
        [&] { return configRequests() == attempt + 1 && queue.pendingTimers() > 0; }, 10s))
        << "attempt " << attempt;
    // Doubles with the attempt: 1 << 1 is 2 seconds after the first, 1 << 5 is 32 after the fifth.
    auto wait = std::chrono::seconds(1 << attempt);
    VeskPlatform::MainQueueTesting::advance(queue, wait - 1ms);
    // The condition is never true, so the queue runs for the full 50 milliseconds. That gives a
    // retry sent too early the time to reach the emulator and be counted.
    queue.runUntil([] { return false; }, 50ms);
    EXPECT_EQ(configRequests(), attempt + 1) << "retried early after attempt " << attempt;
    // The last millisecond makes the retry due. Its request is not checked here: the next pass
    // waits for it, and after the fifth pass the completion below does.
    VeskPlatform::MainQueueTesting::advance(queue, 1ms);
  }
  ASSERT_TRUE(queue.runUntil([&] { return result.has_value(); }, 10s));
  EXPECT_EQ(configRequests(), 7u);  // the first fetch plus six attempts
  EXPECT_TRUE(result->ok());        // the stale cache
}

// A reply that carries a failure code is an answer, unlike the dropped connections above, so it is
// not retried. No fetch has succeeded in this test, so there is no earlier configuration that
// could hide the error.
TEST_F(EndToEnd, AServerFailureCodeEndsTheFetchAtOnce) {
  VeskEmulator::Fault badSignature;
  badSignature.serverCode = "-1";
  emulator.injectFault("/config/", badSignature);
  CHConfigManager manager;
  auto result = fetch(manager);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error, CHConfigManager::ConfigError::signatureError);
  EXPECT_EQ(configRequests(), 1u);
  // 64 seconds is beyond the longest wait of the schedule, 32 seconds, so a retry waiting in the
  // queue would be due by now. The short run that follows lets its request arrive before the count
  // is read again.
  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), 64s);  // no retry is scheduled
  MainQueue::shared().runUntil([] { return false; }, 50ms);
  EXPECT_EQ(configRequests(), 1u);
}

TEST_F(EndToEnd, PassportAndSdkServerAcceptWhatTheSdkSends) {
  CHConfigManager manager;
  auto config = fetch(manager);
  ASSERT_TRUE(config.ok());
  // The calls below are given no address or key; they rely on the configuration set here, so it
  // has to be in place before the first of them.
  setConfigModel(std::make_shared<ConfigModel>(*config.value));
  auto& queue = MainQueue::shared();

  // SMS code, login with it, then log in again with the token handed out.
  std::optional<Result<CodeMessageResponse>> codeSent;
  API::Passport::loginCaptcha(LoginCaptchaRequest("13800138000", ""),
                              [&](Result<CodeMessageResponse> r) { codeSent = std::move(r); });
  ASSERT_TRUE(queue.runUntil([&] { return codeSent.has_value(); }, 10s));
  ASSERT_TRUE(codeSent->ok());
  // Two separate questions: ok() says that the call brought back a reply, succeeded() that the
  // reply reports success. A refused login can still be a call that went well, so both are
  // checked.
  EXPECT_TRUE(codeSent->value->succeeded()) << codeSent->value->msg;
  // The emulator's own record takes the place of the text message: the test reads the code there,
  // as a player would read it off the phone.
  auto code = emulator.lastSmsCode("13800138000");
  ASSERT_TRUE(code.has_value());

  std::optional<Result<PassportResponse>> login;
  API::Passport::loginBySms(PhoneLoginRequest("13800138000", *code),
                            [&](Result<PassportResponse> r) { login = std::move(r); });
  ASSERT_TRUE(queue.runUntil([&] { return login.has_value(); }, 10s));
  ASSERT_TRUE(login->ok());
  ASSERT_TRUE(login->value->succeeded()) << login->value->msg;
  ASSERT_TRUE(login->value->token.has_value());

  std::optional<Result<PassportResponse>> byToken;
  API::Passport::loginByToken(*login->value->token,
                              [&](Result<PassportResponse> r) { byToken = std::move(r); });
  ASSERT_TRUE(queue.runUntil([&] { return byToken.has_value(); }, 10s));
  ASSERT_TRUE(byToken->ok());
  EXPECT_TRUE(byToken->value->succeeded());
  auto seen = emulator.requests("/passport/v3/loginBySms");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].params["passportId"], "13800138000");  // decrypted by the server

  // SDK server: the unsigned switch call and an HMAC-signed cancellation.
  std::optional<Result<GetParameterGroupResponse>> switches;
  API::getParameterGroup(GetParameterGroupRequest{"2.6.18", "iOS", "1001", "cp-1"},
                         [&](Result<GetParameterGroupResponse> r) { switches = std::move(r); });
  std::optional<Result<CancelOrderResponse>> cancelled;
  API::cancelOrder(
      CancelOrderRequest{"1001", "T-unknown", "user cancelled", "7", "ios_varloskApple", "1"},
      [&](Result<CancelOrderResponse> r) { cancelled = std::move(r); });
  // Both calls are under way at once and may finish in either order, so the wait is for the two
  // together. What the replies say is not checked: the cancelled trade number belongs to no order
  // made in this test.
  ASSERT_TRUE(queue.runUntil([&] { return switches && cancelled; }, 10s));
  EXPECT_TRUE(switches->ok());
  EXPECT_TRUE(cancelled->ok());
}

// How one call ended: it completed, succeeded as a call, and its reply reported success.
struct Outcome {
  // Set on failure as well as on success. A call that never completed leaves it false, which keeps
  // a timeout apart from a call that completed with an error.
  bool done = false;
  bool ok = false;
  bool succeeded = false;
  std::string message;  // the reply's own message, for the failure report
};

// The general case, for replies that have succeeded(). The plain overloads below win over the
// template for their exact types, which are judged by their code instead.
template <class R>
bool replySucceeded(const R& reply) {
  return reply.succeeded();
}
bool replySucceeded(const CreateCaptchaResponse& reply) { return reply.code == 1; }
// A missing reply and a reply without a code both count as failure, since the code then reads as 0
// and success is 1.
bool replySucceeded(const std::optional<json>& reply) {
  return reply && reply->value("code", 0) == 1;
}

// The return type names reply.msg, so this template drops out of overload resolution for a reply
// without that member. Such a type needs an overload of its own, as those below that give the
// reason or the whole JSON; without one the call in into() does not compile.
template <class R>
auto replyMessage(const R& reply) -> decltype(reply.msg) {
  return reply.msg;
}
std::string replyMessage(const VerifySessionResponse& reply) { return reply.reason; }
std::string replyMessage(const GetParameterGroupResponse& reply) { return reply.reason; }
std::string replyMessage(const std::optional<json>& reply) { return reply ? reply->dump() : ""; }

// A completion that records the outcome; `keep` reads what later calls need from a good reply.
template <class R>
std::function<void(Result<R>)> into(Outcome& outcome,
                                    std::function<void(const R&)> keep = nullptr) {
  // Holds the outcome by reference, so the outcome has to live until the completion has run. The
  // reply type is spelled out at the calls because it cannot be deduced from a lambda passed as
  // `keep`.
  return [&outcome, keep = std::move(keep)](Result<R> result) {
    outcome.done = true;
    outcome.ok = result.ok();
    if (!result.ok()) return;
    outcome.succeeded = replySucceeded(*result.value);
    outcome.message = replyMessage(*result.value);
    // Runs for a reply that arrived, even when its code reports failure, so a keeper has to cope
    // with absent fields. The token keeper, for example, stores an empty string when there is no
    // token.
    if (keep) keep(*result.value);
  };
}

using Params = std::map<std::string, std::string>;

// One call of a flow: the path it must reach, and how to make it. `call` starts the call with what
// earlier steps kept and returns the parameters the server must read, in the clear.
struct Step {
  std::string path;
  // Run when the step's turn comes, not when the list is built. That is how a step can use a code,
  // token or uid that an earlier reply brought; a value captured by copy would still be empty.
  std::function<Params(Outcome&)> call;
};

// The configuration comes from the emulator, and the SDK's own log handlers (system log and log
// file) are in place with their output kept: after the run no line may hold a call address, a
// request body, a token or a password digest. The log handlers are set up once per process, each
// logger keeping the handler (and log file) of its first use, so every test runs in a process of
// its own.
class AccountAndPaymentCalls : public EndToEnd {
 protected:
  void SetUp() override {
    // Has to come first: the log handlers set up below stay with their process, and the next test
    // would otherwise inherit them.
    VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
    VeskPlatform::OSLog::setOutputDescriptor(-1);
    // In place before the handlers and before the configuration fetch, so the lines of that fetch
    // are checked too. The lock guards the list, as a line may be logged from another thread while
    // the test reads it.
    VeskPlatform::OSLog::setObserver([this](const VeskPlatform::OSLog::Entry& entry) {
      std::lock_guard<std::mutex> lock(logMutex_);
      logLines_.push_back(entry.text);
    });
    VeskLogger::updateConfig(true, true);
    VeskLogger::initHandlers();
    EndToEnd::SetUp();
    CHConfigManager manager;
    auto config = fetch(manager);
    ASSERT_TRUE(config.ok());
    setConfigModel(std::make_shared<ConfigModel>(*config.value));
  }
  void TearDown() override {
    if (VeskTesting::ranInAProcessOfItsOwn()) return;  // nothing was set up here
    // The order matters. The check writes a line of its own and needs the observer; the observer
    // then goes, because it refers to this fixture; the shared configuration is cleared; the
    // emulator is stopped last.
    expectNothingSecretLogged();
    VeskPlatform::OSLog::setObserver(nullptr);
    setConfigModel(nullptr);
    EndToEnd::TearDown();
  }

  // Makes one call and runs the main queue until it completes; the server must have accepted it
  // and answered with success. Returns the parameters the call meant to send and the request as
  // the server read it.
  std::pair<Params, VeskEmulator::Emulator::Seen> run(const Step& step) {
    // The emulator's rejections add up over the test. Comparing with the count from before the
    // call ties a refusal to the step that caused it.
    const std::size_t rejected = emulator.rejections().size();
    Outcome& outcome = outcomes_.emplace_back();
    Params sent = step.call(outcome);
    EXPECT_TRUE(MainQueue::shared().runUntil([&] { return outcome.done; }, 10s));
    EXPECT_TRUE(outcome.ok);
    EXPECT_TRUE(outcome.succeeded) << outcome.message;
    auto rejections = emulator.rejections();
    EXPECT_EQ(rejections.size(), rejected) << rejections.back().reason;
    // The last request is taken as this step's own. That holds because steps run one at a time,
    // and a captcha that a step needs is fetched to its end before the step's call starts.
    auto seen = emulator.requests();
    if (seen.empty()) return {sent, {}};
    EXPECT_EQ(seen.back().path, step.path);
    return {sent, seen.back()};
  }

  // A fresh captcha id from the SDK's createCaptcha, for a call that a captcha guards.
  std::string newCaptcha(const std::string& account, const std::string& action) {
    // Runs the main queue to the end of the captcha call from inside a step, so the id is ready
    // before the guarded call is built. The id goes into a member and not a local, so a completion
    // that comes late still has somewhere to write.
    Outcome& outcome = outcomes_.emplace_back();
    Passport::createCaptcha(
        CreateCaptchaRequest(account, action),
        into<CreateCaptchaResponse>(
            outcome, [this](const CreateCaptchaResponse& r) { captchaId_ = r.captchaId; }));
    EXPECT_TRUE(MainQueue::shared().runUntil([&] { return outcome.done; }, 10s));
    EXPECT_TRUE(outcome.succeeded);
    return captchaId_;
  }

  // Values that must never appear in a log line.
  void neverLogged(const std::vector<std::string>& values) {
    // An empty value is left out because every line contains the empty string, and the check would
    // fail on all of them. The values are merely collected here; TearDown compares them with the
    // log.
    for (const auto& value : values)
      if (!value.empty()) secrets_.push_back(value);
  }

 private:
  void expectNothingSecretLogged() {
    // Without the marker the check could pass because nothing was captured at all. It is written
    // through the same logger set-up, so finding it shows that both outputs were really being
    // read.
    const std::string marker = "end-to-end run complete";
    VeskAPI::info(VeskLogger::defaultLogger(), marker);
    std::vector<std::string> lines;
    {
      // Copies under the lock and lets go of it before the slower work of reading the file and
      // comparing.
      std::lock_guard<std::mutex> lock(logMutex_);
      lines = logLines_;
    }
    std::ifstream file(
        VeskPlatform::AppContainer::documentsDirectory() + "/DaduDID/Log/dadudid.log",
        std::ios::binary);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    // The capture sees what the handlers write: the marker is in the system log and in the file.
    std::size_t markers = 0;
    // The comparison is worked out before the addition, so a line adds 1 or 0. Two in total means
    // one from the system log and one from the file.
    for (const auto& line : lines) markers += line.find(marker) != std::string::npos;
    EXPECT_EQ(markers, 2u);

    // Pieces of addresses and names of request fields, not whole lines: "/v3/" alone catches both
    // "/passport/v3/login" and "/pay-notify/apple/v3/...". The secrets a test collected are added
    // to them.
    std::vector<std::string> fragments = {"/v3/",       "verify-session", "create-order",
                                          "pay-notify", "cancel-order",   "uout/other",
                                          "sign=",      "auth_token",     "transactionId"};
    fragments.insert(fragments.end(), secrets_.begin(), secrets_.end());
    for (const auto& line : lines) {
      for (const auto& fragment : fragments)
        EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr(fragment)));
    }
  }

  // A deque and not a vector: a step that calls newCaptcha adds a second outcome while the first
  // is still referred to, and adding at the end of a deque leaves references to its elements
  // valid.
  std::deque<Outcome> outcomes_;  // a late completion still finds its outcome
  std::string captchaId_;
  std::vector<std::string> secrets_;
  std::mutex logMutex_;
  std::vector<std::string> logLines_;
};

TEST_F(AccountAndPaymentCalls, EveryPassportWordIsSignedEncryptedAndAccepted) {
  // With the captcha switched on, the guarded steps have to bring a captcha id and result. Those
  // that need a fresh id ask for one naming the account and the action it is for.
  emulator.setCaptchaRequired(true);
  const std::string phone = "13800138000", email = "player@example.cn";
  const std::string emailPhone = "13900139000", boundPhone = "13900139001",
                    reboundPhone = "13900139002";
  const std::string name = "张三", idCard = "110101199003071234", cardName = "李四",
                    cardId = "110101199103082345";
  // Digests from the tests' reference code and not from the SDK, so the stored password is
  // compared with a value worked out independently.
  const std::string firstDigest = Reference::base64Md5("secret-1");
  const std::string secondDigest = Reference::base64Md5("secret-2");
  std::string captchaId, phoneToken, emailToken;
  // Gives the newest code for a phone or an e-mail address, despite the emulator's method name.
  // With no code sent it gives an empty string, which then goes to the server as it is.
  auto code = [&](const std::string& target) { return emulator.lastSmsCode(target).value_or(""); };
  // The inner lambda refers to the string the caller passed, so it stays usable after keepToken
  // has returned. Each reply it is given overwrites the token kept before.
  auto keepToken = [](std::string& slot) {
    return [&slot](const PassportResponse& reply) { slot = reply.token.value_or(""); };
  };
  const std::string v3 = "/passport/v3/";

  // One account flow, in the order a player meets the words: registration by phone, password
  // login and reset, registration by e-mail, real-name check, phone binding and rebinding, the
  // deletion page, and the two logins without a Passport account of their own.
  const std::vector<Step> steps = {
      {v3 + "config",
       [&](Outcome& out) {
         Passport::config(into<std::optional<json>>(out));
         return Params{};
       }},
      {v3 + "createCaptcha",
       [&](Outcome& out) {
         Passport::createCaptcha(CreateCaptchaRequest(phone, "register"),
                                 into<CreateCaptchaResponse>(out, [&](const auto& reply) {
                                   EXPECT_TRUE(reply.captchaProvider && reply.captchaConfig);
                                   captchaId = reply.captchaId;
                                 }));
         return Params{{"account", phone}, {"action", "register"}};
       }},
      {v3 + "passport",
       [&](Outcome& out) {
         // 701: no account of that name yet, the answer a registration goes on with.
         Passport::passport(phone, [&out](Result<CodeMessageResponse> result) {
           // Filled in by hand because into() would judge the reply by succeeded(), while the
           // expected answer here is code 701.
           out.done = true;
           out.ok = result.ok();
           out.succeeded = result.ok() && result.value->code == 701;
           if (result.ok()) out.message = result.value->msg;
         });
         return Params{{"passportId", phone}};
       }},
      {v3 + "sendSmsCaptcha",
       [&](Outcome& out) {
         Passport::sendCaptcha(
             "sendSmsCaptcha",
             RegistCaptchaRequest(phone, std::nullopt, phone, "CN", captchaId, "ok"),
             into<CodeMessageResponse>(out));
         return Params{{"passportId", phone},
                       {"phone", phone},
                       {"phoneCountryCode", "CN"},
                       {"captchaId", captchaId},
                       {"captchaResult", "ok"}};
       }},
      {v3 + "verifyCaptcha",
       [&](Outcome& out) {
         Passport::verifyCaptcha(ValidateCaptchaRequest(std::nullopt, phone, code(phone)),
                                 into<CodeMessageResponse>(out));
         return Params{{"phone", phone}, {"captcha", code(phone)}};
       }},
      {v3 + "register",  // the code was checked by verifyCaptcha, so none is sent
       [&](Outcome& out) {
         Passport::register_(RegistAccountRequest("CN", name, idCard, phone, std::nullopt,
                                                  std::nullopt, firstDigest),
                             into<PassportResponse>(out, keepToken(phoneToken)));
         return Params{{"phoneCountryCode", "CN"},
                       {"realName", name},
                       {"idCardNo", idCard},
                       {"phone", phone},
                       {"password", firstDigest}};
       }},
      {v3 + "login",
       [&](Outcome& out) {
         const std::string id = newCaptcha(phone, "login");
         Passport::login(AccountLoginRequest(phone, firstDigest, id, "ok"),
                         into<PassportResponse>(out));
         return Params{{"passportId", phone},
                       {"password", firstDigest},
                       {"captchaId", id},
                       {"captchaResult", "ok"}};
       }},
      {v3 + "forgotPassword",
       [&](Outcome& out) {
         const std::string id = newCaptcha(phone, "forgotPassword");
         Passport::forgotPassword(ForgotPasswordRequest(phone, id, "ok", phoneToken),
                                  into<CodeMessageResponse>(out));
         return Params{{"passportId", phone},
                       {"captchaId", id},
                       {"captchaResult", "ok"},
                       {"token", phoneToken}};
       }},
      {v3 + "changePassword",
       [&](Outcome& out) {
         // Uses the code that the forgotPassword step before it had sent. The token in this reply
         // replaces the one from registration.
         Passport::changePassword(
             ChangePasswordRequest(code(phone), secondDigest, phone, phone, std::nullopt),
             into<PassportResponse>(out, keepToken(phoneToken)));
         return Params{{"captcha", code(phone)},
                       {"newPassword", secondDigest},
                       {"passportId", phone},
                       {"phone", phone}};
       }},
      {v3 + "sendEmailCaptcha",
       [&](Outcome& out) {
         const std::string id = newCaptcha(email, "register");
         Passport::sendCaptcha(
             "sendEmailCaptcha",
             RegistCaptchaRequest(email, email, std::nullopt, std::nullopt, id, "ok"),
             into<CodeMessageResponse>(out));
         return Params{
             {"passportId", email}, {"email", email}, {"captchaId", id}, {"captchaResult", "ok"}};
       }},
      {v3 + "register",  // with the code, and a phone to bind to the new account
       [&](Outcome& out) {
         // Here the code travels as "code", while the other steps send theirs as "captcha". The
         // name and identity number are placeholders for the next step, which replaces both on
         // this account.
         Passport::register_(RegistAccountRequest("CN", name, idCard, std::nullopt, email,
                                                  code(email), firstDigest, emailPhone),
                             into<PassportResponse>(out, keepToken(emailToken)));
         return Params{{"phoneCountryCode", "CN"}, {"realName", name},    {"idCardNo", idCard},
                       {"email", email},           {"code", code(email)}, {"password", firstDigest},
                       {"bindPhone", emailPhone}};
       }},
      {v3 + "verifyCardId",
       [&](Outcome& out) {
         Passport::verifyCardId(VerifyCardIDRequest(cardId, email, cardName),
                                into<CodeMessageResponse>(out));
         return Params{{"cardId", cardId}, {"passportId", email}, {"name", cardName}};
       }},
      {v3 + "bindPhoneCaptcha",
       [&](Outcome& out) {
         Passport::bindPhoneCaptcha(BindingPhoneCaptchaRequest(email, boundPhone),
                                    into<CodeMessageResponse>(out));
         return Params{{"passportId", email}, {"phone", boundPhone}};
       }},
      {v3 + "bindPhone",
       [&](Outcome& out) {
         Passport::bindPhone(BindPhoneRequest(code(boundPhone), email, boundPhone, emailToken),
                             into<CodeMessageResponse>(out));
         return Params{{"captcha", code(boundPhone)},
                       {"passportId", email},
                       {"phone", boundPhone},
                       {"token", emailToken}};
       }},
      {v3 + "sendSafeCaptcha",
       [&](Outcome& out) {
         Passport::sendSafeCaptcha(SendSafeCaptchaRequest(email, emailToken),
                                   into<CodeMessageResponse>(out));
         return Params{{"passportId", email}, {"token", emailToken}};
       }},
      {v3 + "verifySafeCaptcha",
       [&](Outcome& out) {
         // The step before names no phone, so the code goes to the number bound to the account.
         // That is boundPhone by now and no longer the one given at registration, which is why
         // this step has to follow bindPhone.
         Passport::verifySafeCaptcha(VerifySafeCaptchaRequest(email, emailToken, code(boundPhone)),
                                     into<CodeMessageResponse>(out));
         return Params{
             {"passportId", email}, {"token", emailToken}, {"safeCaptcha", code(boundPhone)}};
       }},
      {v3 + "sendSafeBindPhoneCaptcha",
       [&](Outcome& out) {
         Passport::sendSafeBindPhoneCaptcha(
             BindPhoneSafeCaptchaRequest(email, reboundPhone, emailToken),
             into<CodeMessageResponse>(out));
         return Params{{"passportId", email}, {"phone", reboundPhone}, {"token", emailToken}};
       }},
      {v3 + "safeBindPhone",
       [&](Outcome& out) {
         Passport::safeBindPhone(
             BindPhoneRequest(code(reboundPhone), email, reboundPhone, emailToken),
             into<CodeMessageResponse>(out));
         return Params{{"captcha", code(reboundPhone)},
                       {"passportId", email},
                       {"phone", reboundPhone},
                       {"token", emailToken}};
       }},
      {v3 + "getDeletionAccountUrl",
       [&](Outcome& out) {
         Passport::getDeletionAccountUrl(emailToken, into<DeletionAccountUrlResponse>(out));
         return Params{{"token", emailToken}};
       }},
      {v3 + "loginByThirdParty",
       [&](Outcome& out) {
         Passport::loginByThirdparty(ThirdpartyLoginRequest("apple-001", "apple-access", "4"),
                                     into<PassportResponse>(out));
         return Params{{"thirdPartyUid", "apple-001"},
                       {"accessToken", "apple-access"},
                       {"thirdPartyType", "4"}};
       }},
      {v3 + "oneClickLogin",
       [&](Outcome& out) {
         Passport::oneClickLogin(
             OneClickLoginRequest("carrier-token", "com.example.game", 1700000000123),
             into<PassportResponse>(out));
         return Params{{"oneClickToken", "carrier-token"},
                       {"packageName", "com.example.game"},
                       {"timestamp", "1700000000123"}};
       }},
  };

  const std::string deviceId = Util::deviceID();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.path);
    auto [expected, seen] = run(step);
    // What the server decrypted is what the record held; the emulator refuses a personal field
    // that arrives in the clear, and any request whose signature does not match.
    expected["appId"] = "pp-1001";
    // These three travel with each Passport call, though no step lists them. The comparison below
    // is of the whole set, so a parameter that is missing, changed or not expected fails the step.
    expected["version"] = Version::channelVersion;
    expected["deviceId"] = deviceId;
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.params, json(expected));
  }

  // The server acted on the decrypted values.
  auto byPhone = emulator.account(phone);
  ASSERT_TRUE(byPhone);
  EXPECT_EQ(byPhone->passwordDigest, secondDigest);
  EXPECT_EQ(byPhone->realName, name);
  auto byEmail = emulator.account(email);
  ASSERT_TRUE(byEmail);
  // The account has had three numbers: one ending in 000 from registration, 001 from bindPhone and
  // 002 from safeBindPhone. Finding the last shows that the rebinding took effect.
  EXPECT_EQ(byEmail->phone, reboundPhone);
  EXPECT_EQ(byEmail->realName, cardName);
  EXPECT_EQ(byEmail->idCardNo, cardId);
  neverLogged({phoneToken, emailToken, firstDigest, secondDigest});
}

TEST_F(AccountAndPaymentCalls, EverySdkServerCallIsSignedAndAccepted) {
  VeskEmulator::PassportAccount player;
  // The player is put straight into the emulator, with a token asked from it, so this test does
  // not depend on the Passport login.
  player.passportId = player.phone = "13800138001";
  emulator.addAccount(player);
  const std::string token = emulator.tokenFor(player.passportId).value_or("");
  const std::string passportUid = emulator.account(player.passportId)->uid;
  const auto config = configModel();
  // This local name hides the fixture's `app`, so the steps below write this->app when they mean
  // the running app.
  const std::string app = config->sdk_app_id, channel = config->sdk_channel_name;
  // Filled by the replies as the steps run. The step paths are put together earlier, when the list
  // is built, so they can use configuration values but none of these.
  std::string uid, cpUid, verifySign, firstTradeNo, firstToken, secondTradeNo, paidTradeNo;

  // Filled as the purchase flow fills them.
  auto order = [&](const std::string& productId, std::int64_t amount) {
    CreateOrderRequest request;
    // The ampersand, like the Chinese role name below, has to survive signing and sending: the
    // first order step expects the server to read both back unchanged.
    request.productName = "Gems & more";
    request.totalAmount = request.paidAmount = request.productUnitPrice = amount;
    request.productQuantity = 1;
    request.productDesc = "a pile of gems";
    // The shared prefix serves twice: the full value identifies the order at the end, and "G-E2E-"
    // alone finds either order's body in a log line.
    request.gameTradeNo = "G-E2E-" + productId;
    request.gameCallbackUrl = "";  // left out of the signed body
    request.roleLevel = "12";
    request.roleVipLevel = "3";
    request.qjCustomInfo = R"({"locale":"zh_CN"})";
    request.region = "CN";
    request.currencyName = "CNY";
    request.type = "create-order";
    request.timestamp = "1700000000";
    request.deviceBrand = Util::deviceBrand();
    request.deviceModel = Util::deviceModel();
    request.deviceId = Util::deviceID();
    request.channelAppId = config->package_name;
    request.buildNumber = config->ZtBuildNumber;
    request.planId = config->sdk_plan_id;
    request.uid = uid;
    request.zoneId = "1";
    request.channelId = channel;
    request.serverId = "s1";
    request.roleId = "r1";
    request.productId = productId;
    request.roleName = "勇者";
    request.tokenId = token;
    request.qjAppId = app;
    request.sdkVersion = "2.6.18";
    return request;
  };
  auto keepTradeNo = [](std::string& slot) {
    return
        [&slot](const auto& reply) { slot = reply.data ? reply.data->tradeNo.value_or("") : ""; };
  };

  const std::vector<Step> steps = {
      {"/account/sdk/verify-session/" + app,
       [&](Outcome& out) {
         // Filled and signed as the auto-login page does it.
         VerifySessionRequest session;
         session.appChannel = session.appType = config->sdk_channel_id;
         session.appChannelName = channel;
         session.appID = app;
         session.authToken = token;
         session.buildNumber = config->ZtBuildNumber;
         session.clientInfo = Util::clientInfoJson();
         session.clientPlat = "iOS";
         session.dataDistinctID = "";  // analytics not running
         session.deviceID = Util::deviceID();
         session.extData = R"({"version":"5.2.0"})";
         session.packageName = config->package_name;
         session.phoneBrand = Util::deviceBrand();
         session.phoneModel = Util::deviceModel();
         session.releaseVersion = config->sdk_plan_id;
         session.requestTimestamp = "1700000000000";
         session.sdkVersion = "5.2.0";
         session.uid = passportUid;
         // Signed last, once the other fields hold their final values; a field set after this
         // would not be covered by the signature.
         session.sign = Util::getSignStringWithDict(session);
         API::verifySession(session, into<VerifySessionResponse>(out, [&](const auto& reply) {
                              // A fatal assertion leaves just this lambda, not the test. The
                              // following steps would then run with an empty uid.
                              ASSERT_TRUE(reply.result);
                              uid = reply.result->accessToken.uid;
                              verifySign = reply.result->accessToken.verifySign;
                              cpUid = reply.result->userInfo.cpUid;
                            }));
         return Params{{"auth_token", token},
                       {"uid", passportUid},
                       {"client_info", session.clientInfo},
                       {"data_distinct_id", ""},
                       {"sign", *session.sign}};
       }},
      {"/uout/other/switch",
       [&](Outcome& out) {
         API::getParameterGroup({"2.6.18", "iOS", app, cpUid},
                                into<GetParameterGroupResponse>(out));
         return Params{
             {"app_id", app}, {"client_plat", "iOS"}, {"cp_uid", cpUid}, {"sdk_version", "2.6.18"}};
       }},
      {"/pay/create-order/" + channel + "/" + app,
       [&](Outcome& out) {
         // The store purchase carries the order's account token, which ties it to the order.
         API::createOrder(order("gem.60", 600),
                          into<CreateOrderResponse>(out, [&](const CreateOrderResponse& reply) {
                            // Two values are kept from one reply, so the keeper is made and called
                            // on the spot, followed by the account token the purchase step needs.
                            keepTradeNo(firstTradeNo)(reply);
                            firstToken = reply.data ? reply.data->appAccountToken.value_or("") : "";
                          }));
         return Params{{"productId", "gem.60"}, {"productName", "Gems & more"},
                       {"totalAmount", "600"},  {"ts", "1700000000"},
                       {"roleName", "勇者"},    {"qjCustomInfo", R"({"locale":"zh_CN"})"},
                       {"tokenId", token},      {"uid", uid}};
       }},
      {"/pay/create-order/" + channel + "/" + app,
       [&](Outcome& out) {
         // A second order to cancel, so that the first can be paid and the two end in different
         // states.
         API::createOrder(order("gem.300", 3000),
                          into<CreateOrderResponse>(out, keepTradeNo(secondTradeNo)));
         return Params{{"productId", "gem.300"}, {"totalAmount", "3000"}};
       }},
      {"/pay-notify/apple/v3/" + app + "/" + config->sdk_plan_id,
       [&](Outcome& out) {
         // The receipt of the first order, built as the purchase flow builds it; the store
         // vouches for its transaction.
         emulator.setStoreRecords(this->app->folder() + "/store-records");
         // The record names the same transaction and product as the receipt below, plus the first
         // order's account token. It has to exist before the receipt is sent.
         VeskTesting::StoreRecords::write(
             this->app->folder() + "/store-records",
             VeskTesting::StoreRecords::payload("2000000001", "gem.60", firstToken));
         // No trade number is set on the receipt. The one in the reply is kept and compared with
         // the first order's at the end, which shows that the server matched the purchase to the
         // right order.
         VerifyOrderRequest receipt;
         receipt.transactionId = "2000000001";
         receipt.deviceBrand = Util::deviceBrand();
         receipt.deviceModel = Util::deviceModel();
         receipt.deviceId = Util::deviceID();
         receipt.channelAppId = config->package_name;
         receipt.buildNumber = config->ZtBuildNumber;
         receipt.planId = config->sdk_plan_id;
         receipt.uid = uid;
         receipt.channelId = channel;
         receipt.productId = "gem.60";
         receipt.tokenId = token;
         receipt.qjAppId = app;
         receipt.sdkVersion = "2.6.18";
         API::verifyOrder(receipt, into<VerifyOrderResponse>(out, keepTradeNo(paidTradeNo)));
         return Params{{"transactionId", "2000000001"},
                       {"productId", "gem.60"},
                       {"uid", uid},
                       {"zoneId", ""}};  // empty fields travel in the JSON body
       }},
      {"/pay/cancel-order/" + channel + "/" + app,
       [&](Outcome& out) {
         API::cancelOrder(
             {app, secondTradeNo, "region changed", config->sdk_plan_id, channel, "cancel-order"},
             into<CancelOrderResponse>(out));
         return Params{{"tradeNo", secondTradeNo},
                       {"exceptionInfo", "region changed"},
                       {"channelId", channel},
                       {"type", "cancel-order"}};
       }},
  };

  for (const auto& step : steps) {
    SCOPED_TRACE(step.path);
    auto [expected, seen] = run(step);
    EXPECT_EQ(seen.method, "POST");
    for (const auto& [key, value] : expected)
      EXPECT_EQ(seen.params.value(key, "<none>"), value) << key;
  }

  // The server kept both orders: the first paid by the receipt, the second cancelled.
  ASSERT_FALSE(firstTradeNo.empty());
  EXPECT_EQ(paidTradeNo, firstTradeNo);
  auto orders = emulator.orders();
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0]["tradeNo"], firstTradeNo);
  EXPECT_EQ(orders[0]["status"], "paid");
  EXPECT_EQ(orders[0]["params"]["gameTradeNo"], "G-E2E-gem.60");
  EXPECT_EQ(orders[1]["tradeNo"], secondTradeNo);
  EXPECT_EQ(orders[1]["status"], "cancelled");
  neverLogged({token, verifySign, "G-E2E-"});
}

}  // namespace
