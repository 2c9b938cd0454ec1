// The China account service's maintenance operations against the server emulator: verification
// codes, phone binding, password reset and their refusal and failure roads, each with its log
// line, toast and analytics step, and never a code, password digest or token in the log.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/CHAccountMaintenance.h"
#include "NetWorking/API/Passport/APIPassportCalls.h"
#include "VeskAPI/OCTool.h"
#include "facade/ChinaAccountTestSupport.h"

using namespace VeskAPI;
using nlohmann::json;
using VeskPlatform::MainQueue;
using VeskTesting::ChinaAccountTest;

namespace {

// Adds to the China account fixture the views these tests share: the last analytics event of a
// name, the last request to an endpoint, and a wait for outcomes that run no completion.
class AccountMaintenance : public ChinaAccountTest {
 protected:
  // The analytics event of the last step, with its failure code and message.
  static json lastStepOf(const std::string& name) { return lastStep(name); }
  // The parameters of the last request to the Passport word, personal fields decrypted.
  json lastSent(const std::string& word) const {
    const auto seen = emulator.requests("/passport/v3/" + word);
    // With no request seen the result is a null JSON value. On that, contains() is false and
    // value() throws, so a check that a field is missing proves something only beside one that
    // reads a field.
    return seen.empty() ? json() : seen.back().params;
  }
  // Runs until the log holds `line`, then lets the main queue settle (toasts are queued).
  void settleAfter(const std::string& line) {
    // A fatal assertion leaves only this helper, not the test that called it. Callers therefore
    // wrap the call in ASSERT_NO_FATAL_FAILURE, or they would carry on after a timeout.
    ASSERT_TRUE(waitForLog(line)) << line;
    MainQueue::shared().drain();
  }
};

TEST_F(AccountMaintenance, APhoneIsBoundWithTheCodeSentToIt) {
  VeskEmulator::PassportAccount player;
  player.passportId = "player01";
  player.email = "player01@example.cn";
  logIn(player);
  const std::string phone = "13900139000";

  bool codeSent = false;
  // The code is requested for the account but sent to the new phone, which is why the emulator is
  // asked for it by phone number.
  CHAccountMaintenance::sendBindPhoneCode(
      "player01", phone, [&](const CodeMessageResponse& r) { codeSent = r.succeeded(); });
  ASSERT_TRUE(runUntil([&] { return codeSent; }));
  EXPECT_EQ(steps().back(), "1162 tq_login_get_sms_code_success");
  const std::string code = emulator.lastSmsCode(phone).value_or("");
  // Both attempts below are built from this code, so the test stops if none was sent.
  ASSERT_FALSE(code.empty());

  // A wrong code: the server's message toasted, the failed step with its code, no completion.
  bool bound = false;
  // One digit more than the code that was sent can never match it, whatever that code is.
  CHAccountMaintenance::bindPhone(phone, code + "9", [&](auto&&) { bound = true; });
  // A refusal runs no completion, so the failed step is the signal to wait for. The toast is
  // queued on the main queue and appears only after the drain.
  ASSERT_TRUE(runUntil([&] { return steps().back() == "1123 tq_bind_fail"; }));
  MainQueue::shared().drain();
  EXPECT_FALSE(bound);
  EXPECT_EQ(toasts().back(), "wrong verification code");
  // The default is JSON null, so a missing code would not pass for the number 0 that a refusal by
  // the server carries.
  EXPECT_EQ(lastStepOf("tq_bind_fail").value("sdk_login_fail_code", json()), json(0));
  EXPECT_EQ(lastStepOf("tq_bind_fail").value("sdk_login_fail_msg", ""), "wrong verification code");

  // The right code: the completion runs before the success step is tracked.
  std::string lastStepAtCompletion;
  // The completion notes the newest step at the moment it runs. That must still be the failure of
  // the first attempt, which shows that the success step comes after it.
  CHAccountMaintenance::bindPhone(phone, code, [&](auto&&) {
    bound = true;
    lastStepAtCompletion = steps().back();
  });
  ASSERT_TRUE(runUntil([&] { return bound; }));
  EXPECT_EQ(lastStepAtCompletion, "1123 tq_bind_fail");
  // Read without another wait: the success step has to be tracked by the time runUntil sees the
  // completion's flag.
  EXPECT_EQ(steps().back(), "1122 tq_bind_success");
  EXPECT_EQ(emulator.account("player01")->phone, phone);
  const json sent = lastSent("bindPhone");
  // The call passed only the phone and the code, so the account id and token in the request were
  // taken from the logged-in user.
  EXPECT_EQ(sent.value("passportId", ""), "player01");
  EXPECT_EQ(sent.value("token", ""), user()->token());
  EXPECT_EQ(sent.value("captcha", ""), code);
  expectNotLogged({code, user()->token()});
}

// Only the at sign decides: "name@" is no complete address, yet it is sent as an email.
TEST_F(AccountMaintenance, ACodeIsCheckedAsEmailWhenTheAccountHoldsAnAtSign) {
  struct Case {
    std::string account;
    bool email;
  };
  for (const Case& c :
       {Case{"new.player@example.cn", true}, Case{"13700137000", false}, Case{"name@", true}}) {
    const std::string word = c.email ? "sendEmailCaptcha" : "sendSmsCaptcha";
    bool sent = false;
    // The code is requested through the call layer directly, since this test is about the check
    // and not about sending. The request fills either the email or the phone, never both.
    API::Passport::sendCaptcha(
        word,
        RegistCaptchaRequest(c.account, c.email ? std::optional(c.account) : std::nullopt,
                             c.email ? std::nullopt : std::optional(c.account), "CN", ""),
        [&](auto&&) { sent = true; });
    ASSERT_TRUE(runUntil([&] { return sent; }));
    // The emulator keeps codes by recipient, so the same lookup serves email addresses and phone
    // numbers.
    const std::string code = emulator.lastSmsCode(c.account).value_or("");

    int successes = 0;
    CHAccountMaintenance::checkCodeIsRight(c.account, code, [&](auto&&) { ++successes; });
    // The counter starts anew for each account, so it reaches 1 only through this account's own
    // completion.
    ASSERT_TRUE(runUntil([&] { return successes == 1; })) << c.account;
    const json request = lastSent("verifyCaptcha");
    // Exactly one of the two fields may be in the request; the other must be missing, not empty.
    EXPECT_EQ(request.contains("email"), c.email) << c.account;
    EXPECT_EQ(request.contains("phone"), !c.email) << c.account;
    EXPECT_EQ(request.value(c.email ? "email" : "phone", ""), c.account);
    expectNotLogged({code});
  }
  // Log lines add up over the loop, one success for each of the three accounts.
  EXPECT_EQ(logs->containing("验证验证码成功").size(), 3U);
}

TEST_F(AccountMaintenance, AForgottenPasswordIsResetWithTheCodeSentToTheAccount) {
  VeskEmulator::PassportAccount player;
  // The account id is the phone number itself, so the same text finds the account and receives the
  // code.
  player.passportId = player.phone = "13800138000";
  // The emulator's account holds the digest and not the password, so the new password can later be
  // compared in the same form.
  player.passwordDigest = *OCTool::signEncode(std::string("OldPass1"));
  emulator.addAccount(player);

  int codesSent = 0;
  // The last argument before the completion is the login token. It is absent here because a player
  // who forgot the password is not logged in.
  CHAccountMaintenance::sendResetPwdCode("13800138000", "", std::nullopt, std::nullopt,
                                         [&](auto&&) { ++codesSent; });
  ASSERT_TRUE(runUntil([&] { return codesSent == 1; }));
  MainQueue::shared().drain();
  EXPECT_EQ(toasts().back(), "验证码已发送，请注意查收");
  EXPECT_EQ(steps().back(), "1162 tq_login_get_sms_code_success");
  EXPECT_TRUE(logged("请求验证码成功(忘记密码)"));
  const std::string code = emulator.lastSmsCode("13800138000").value_or("");

  std::optional<PassportResponse> reset;
  CHAccountMaintenance::resetPassword("13800138000", code, "NewPass9",
                                      [&](const PassportResponse& r) { reset = r; });
  ASSERT_TRUE(runUntil([&] { return reset.has_value(); }));
  MainQueue::shared().drain();
  EXPECT_TRUE(reset->succeeded());
  EXPECT_EQ(toasts().back(), "重置密码成功");
  // Computed with the same function the service is expected to use. The request and the emulator's
  // account must both hold this digest, so the plain password does not travel.
  const std::string digest = *OCTool::signEncode(std::string("NewPass9"));
  EXPECT_EQ(emulator.account("13800138000")->passwordDigest, digest);
  const json sent = lastSent("changePassword");
  EXPECT_EQ(sent.value("newPassword", ""), digest);
  EXPECT_EQ(sent.value("phone", ""), "13800138000");
  // An account without an at sign goes out as a phone, and the email field is left out altogether.
  EXPECT_FALSE(sent.contains("email"));
  expectNotLogged({code, digest, "NewPass9", reset->token.value_or("")});
}

TEST_F(AccountMaintenance, AResetCodeFromTheUserCentreSendsTheTokenAndNoCaptcha) {
  VeskEmulator::PassportAccount player;
  player.passportId = player.phone = "13800138000";
  logIn(player);

  bool sent = false;
  // Here the player is logged in, so the token identifies the request. The captcha fields must
  // then be missing, not sent as empty text.
  CHAccountMaintenance::sendResetPwdCode(user()->passportID(), "", std::nullopt, user()->token(),
                                         [&](auto&&) { sent = true; });
  ASSERT_TRUE(runUntil([&] { return sent; }));
  const json request = lastSent("forgotPassword");
  EXPECT_EQ(request.value("passportId", ""), "13800138000");
  EXPECT_EQ(request.value("token", ""), user()->token());
  EXPECT_FALSE(request.contains("captchaId"));
  EXPECT_FALSE(request.contains("captchaResult"));
}

// Every refusal: the log line, the server's message toasted, the step (or none), no completion.
TEST_F(AccountMaintenance, RefusalsAreLoggedToastedAndTrackedWithoutCompletion) {
  // This account exists but nobody is logged in. "nobody" is unknown to the emulator, which yields
  // "account not found", while "000000" on the real account yields "wrong verification code".
  VeskEmulator::PassportAccount player;
  player.passportId = player.phone = "13800138000";
  emulator.addAccount(player);
  struct Case {
    std::string name;
    std::function<void(bool&)> call;
    std::string logLine;
    std::string toast;
    std::string step;  // "" when none is tracked
  };
  // Binding with a wrong code is left to the first test, as it needs a logged-in player. The
  // "step1" and "step2" in the log lines do not always tell a refusal from a failed request:
  // resetting the password logs "step2" for both.
  const std::vector<Case> cases = {
      {"check",
       [](bool& done) {
         CHAccountMaintenance::checkCodeIsRight("13800138000", "000000",
                                                [&](auto&&) { done = true; });
       },
       "验证验证码失败 step1", "wrong verification code", ""},
      {"bind code",
       [](bool& done) {
         CHAccountMaintenance::sendBindPhoneCode("nobody", "13900139000",
                                                 [&](auto&&) { done = true; });
       },
       "获取验证码失败(绑定手机号) step1", "account not found", "1163 tq_login_get_sms_code_fail"},
      {"reset code",
       [](bool& done) {
         CHAccountMaintenance::sendResetPwdCode("nobody", "", std::nullopt, std::nullopt,
                                                [&](auto&&) { done = true; });
       },
       "请求验证码失败(忘记密码) step1", "account not found", "1163 tq_login_get_sms_code_fail"},
      {"reset",
       [](bool& done) {
         CHAccountMaintenance::resetPassword("13800138000", "000000", "NewPass9",
                                             [&](auto&&) { done = true; });
       },
       "修改密码失败 step2", "wrong verification code", "1193 tq_forget_pwd_reset_pwd_fail"},
  };
  for (const auto& c : cases) {
    // Counting the steps before the call lets the test demand exactly one new step, or none,
    // whatever earlier cases have tracked.
    const auto stepsBefore = steps().size();
    bool done = false;
    c.call(done);
    // No completion will come, so the log line is what shows that the answer has been handled.
    // Draining afterwards brings up the toast.
    ASSERT_NO_FATAL_FAILURE(settleAfter(c.logLine));
    EXPECT_FALSE(done) << c.name;
    EXPECT_EQ(toasts().back(), c.toast) << c.name;
    const auto now = steps();
    // Checking a code has no analytics step of its own, so its refusal must leave the count
    // unchanged.
    if (c.step.empty()) {
      EXPECT_EQ(now.size(), stepsBefore) << c.name;
    } else {
      ASSERT_EQ(now.size(), stepsBefore + 1) << c.name;
      EXPECT_EQ(now.back(), c.step) << c.name;
      // A step reads as number, space, name, and the event is looked up by the name alone: "1163
      // tq_login_get_sms_code_fail" gives "tq_login_get_sms_code_fail".
      const json event = lastStep(c.step.substr(c.step.find(' ') + 1));
      EXPECT_EQ(event.value("sdk_login_fail_code", json()), json(0)) << c.name;
      EXPECT_EQ(event.value("sdk_login_fail_msg", ""), c.toast) << c.name;
    }
    const auto line = logs->containing(c.logLine);
    // The line for the binding code labels the server's text "msg", the others "message". The last
    // matching line is there to read, because settleAfter has already waited for it.
    EXPECT_NE(line.back().find(c.name == "bind code" ? "msg" : "message"), std::string::npos)
        << line.back();
  }
}

// Every failed request: the log line, the network toast of the call layer, the step where one is
// tracked with the error's description, and no completion.
TEST_F(AccountMaintenance, FailedRequestsAreLoggedAndTrackedOnlyWhereAStepExists) {
  // bindPhone takes its account and token from the logged-in user, so that case needs a login; the
  // other calls are given their account.
  logIn(phoneAccount("13800138000"));
  struct Case {
    // The last part of the endpoint's path. It picks the request to break and names the case in
    // failure messages.
    std::string word;
    std::function<void(bool&)> call;
    std::string logLine;
    std::string step;
  };
  // Sending a binding code is tracked when the server refuses it, but not when the request itself
  // fails, so its step is empty here.
  const std::vector<Case> cases = {
      {"verifyCaptcha",
       [](bool& done) {
         CHAccountMaintenance::checkCodeIsRight("13800138000", "1", [&](auto&&) { done = true; });
       },
       "验证验证码失败 step2", ""},
      {"bindPhoneCaptcha",
       [](bool& done) {
         CHAccountMaintenance::sendBindPhoneCode("13800138000", "13900139000",
                                                 [&](auto&&) { done = true; });
       },
       "获取验证码失败(绑定手机号) step2", ""},
      {"bindPhone",
       [](bool& done) {
         CHAccountMaintenance::bindPhone("13900139000", "1", [&](auto&&) { done = true; });
       },
       "绑定手机号失败", "1123 tq_bind_fail"},
      {"forgotPassword",
       [](bool& done) {
         CHAccountMaintenance::sendResetPwdCode("13800138000", "", std::nullopt, std::nullopt,
                                                [&](auto&&) { done = true; });
       },
       "请求验证码失败(忘记密码) step2", "1163 tq_login_get_sms_code_fail"},
      {"changePassword",
       [](bool& done) {
         CHAccountMaintenance::resetPassword("13800138000", "1", "NewPass9",
                                             [&](auto&&) { done = true; });
       },
       "修改密码失败 step2", "1193 tq_forget_pwd_reset_pwd_fail"},
  };
  for (const auto& c : cases) {
    VeskEmulator::Fault broken;
    // A 503 makes the request itself fail, so there is no refusal from the server and no message
    // of its to show.
    broken.status = 503;
    emulator.injectFault("/passport/v3/" + c.word, broken);
    const auto stepsBefore = steps().size();
    const auto toastsBefore = toasts().size();
    bool done = false;
    c.call(done);
    ASSERT_NO_FATAL_FAILURE(settleAfter(c.logLine));
    EXPECT_FALSE(done) << c.word;
    // The spinner must also be gone after a failure, or it would go on covering the screen.
    EXPECT_FALSE(spinnerShown()) << c.word;
    const auto shown = toasts();
    // Exactly one new toast: the call layer already shows the network error, so the service must
    // not add a second one.
    ASSERT_EQ(shown.size(), toastsBefore + 1) << c.word;
    EXPECT_EQ(shown.back(), "网络错误") << c.word;
    const auto now = steps();
    if (c.step.empty()) {
      EXPECT_EQ(now.size(), stepsBefore) << c.word;
      // Cases without a step end here, since the event checks below would have nothing new to
      // read.
      continue;
    }
    ASSERT_EQ(now.size(), stepsBefore + 1) << c.word;
    EXPECT_EQ(now.back(), c.step) << c.word;
    const json event = lastStep(c.step.substr(c.step.find(' ') + 1));
    // The message is the error's own description, so it need only have text. The failure code is
    // left out, as no server answer supplied one, whereas a refusal carries 0.
    EXPECT_FALSE(event.value("sdk_login_fail_msg", "").empty()) << c.word;
    EXPECT_FALSE(event.contains("sdk_login_fail_code")) << c.word;
  }
}

}  // namespace
