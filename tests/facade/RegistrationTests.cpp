// Registration with real-name data against the server emulator: the new account is logged in,
// remembered and handed to the auto-login page, which reports it to the game as a registration;
// a refused or failed registration leaves the player where they were.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/CHAccountMaintenance.h"
#include "China/VeskViewController.h"
#include "NetWorking/API/Passport/APIPassportCalls.h"
#include "VeskAPI/EventDispatcher.h"
#include "VeskAPI/LoginStartEvent.h"
#include "VeskAPI/OCTool.h"
#include "facade/ChinaAccountTestSupport.h"

using namespace VeskAPI;
using nlohmann::json;
using VeskPlatform::MainQueue;
using VeskPlatform::UIViewController;
using VeskTesting::ChinaAccountTest;

namespace {

// Gives each test an empty game controller and a counter of login starts on top of the emulator
// and recorders of the base class. Tests start a registration, wait for a page or a log line, then
// compare what the emulator received with what the player and the game got to see.
class Registration : public ChinaAccountTest {
 protected:
  void SetUp() override {
    ChinaAccountTest::SetUp();
    // Comes after the base set-up and before any registration: the SDK shows its pages inside this
    // controller, and pages(*root) reads them back from there.
    setGameRootController(root);
    EventDispatcher::shared().registerHandler<LoginStartEvent>(
        [this](const std::shared_ptr<LoginStartEvent>&) { ++loginStarts; });
  }
  // Asks for the registration code of `account` as the registration page does.
  std::string codeFor(const std::string& account) {
    // An "@" in the account selects the email request; the account is then passed as the email and
    // the phone is left out, or the other way round.
    const bool email = account.find('@') != std::string::npos;
    bool sent = false;
    API::Passport::sendCaptcha(
        email ? "sendEmailCaptcha" : "sendSmsCaptcha",
        RegistCaptchaRequest(account, email ? std::optional(account) : std::nullopt,
                             email ? std::nullopt : std::optional(account), "CN", ""),
        [&](auto&&) { sent = true; });
    EXPECT_TRUE(runUntil([&] { return sent; }));
    // The code is read from the emulator, not from the answer, and is empty when none was issued
    // for this account.
    return emulator.lastSmsCode(account).value_or("");
  }
  // Gives the parameters of the latest request to that path. With no such request the result is a
  // null json, on which value() throws, so the test fails instead of comparing defaults.
  json lastSent(const std::string& word) const {
    const auto seen = emulator.requests("/passport/v3/" + word);
    return seen.empty() ? json() : seen.back().params;
  }

  std::shared_ptr<UIViewController> root = std::make_shared<UIViewController>();
  int loginStarts = 0;
};

TEST_F(Registration, APhoneRegistrationWithRealNameDataLogsTheNewAccountIn) {
  const std::string phone = "13700137000";
  const std::string code = codeFor(phone);
  bool verified = false;
  // Checking the code does not use it up: the registration below sends the same code and succeeds.
  // The email test registers without this step.
  CHAccountMaintenance::checkCodeIsRight(phone, code, [&](auto&&) { verified = true; });
  ASSERT_TRUE(runUntil([&] { return verified; }));

  CHAccountMaintenance::registAccount(phone, code, std::string("Secret#1"), "张三",
                                      "110101199003070011");
  ASSERT_TRUE(runUntil([&] { return !pages(*root).empty(); }));
  // runUntil returns as soon as the page is there; draining runs what is still queued on the main
  // queue, so the toasts, steps and counters below are final.
  MainQueue::shared().drain();

  EXPECT_EQ(pages(*root), std::vector<std::string>{"AutoLoginController"});
  // The same encoding as the SDK's, so the comparison below shows that the server stored the
  // digest and not the password itself.
  const std::string digest = *OCTool::signEncode(std::string("Secret#1"));
  const auto account = emulator.account(phone);
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->realName, "张三");
  EXPECT_EQ(account->idCardNo, "110101199003070011");
  EXPECT_EQ(account->passwordDigest, digest);
  const json sent = lastSent("register");
  EXPECT_EQ(sent.value("phoneCountryCode", ""), "CN");
  EXPECT_EQ(sent.value("phone", ""), phone);
  // A phone account sends no email, and bindPhone is absent because the call passed none.
  EXPECT_FALSE(sent.contains("email"));
  EXPECT_FALSE(sent.contains("bindPhone"));

  EXPECT_EQ(user()->passportID(), phone);
  EXPECT_FALSE(user()->token().empty());
  EXPECT_EQ(user()->loginType(), 1);
  // This flag marks the login as a registration, as opposed to the login of an existing account.
  EXPECT_TRUE(user()->isRegist());
  EXPECT_EQ(loginStarts, 1);
  // The new account stands first in the history, not merely somewhere in it.
  EXPECT_EQ(CHAccountService::shared().historyUserArr().front()->passportID(), phone);
  EXPECT_EQ(toasts().back(), "实名认证成功");
  EXPECT_EQ(steps().back(), "1132 tq_register_do_register_success");
  EXPECT_TRUE(logged("实名注册成功"));
  EXPECT_TRUE(delegate->calls().empty());  // the auto-login page reports to the game
  // The digest is searched for as well as the clear password, along with the code and the session
  // token: none of the four may reach the log.
  expectNotLogged({code, digest, "Secret#1", user()->token()});
}

TEST_F(Registration, AnEmailRegistrationWithoutPasswordCarriesTheBoundPhone) {
  const std::string email = "new.player@example.cn";
  const std::string code = codeFor(email);
  // The missing password must leave the field out of the request altogether, not send it empty.
  // The last argument is the phone to bind; it travels as bindPhone and ends up as the phone of
  // the email account on the server.
  CHAccountMaintenance::registAccount(email, code, std::nullopt, "李四", "110101199003070011",
                                      std::string("13600136000"));
  ASSERT_TRUE(runUntil([&] { return !pages(*root).empty(); }));

  const json sent = lastSent("register");
  EXPECT_EQ(sent.value("email", ""), email);
  EXPECT_FALSE(sent.contains("phone"));
  EXPECT_FALSE(sent.contains("password"));
  EXPECT_EQ(sent.value("bindPhone", ""), "13600136000");
  EXPECT_EQ(emulator.account(email)->phone, "13600136000");
  EXPECT_EQ(user()->passportID(), email);
  EXPECT_TRUE(user()->isRegist());
}

TEST_F(Registration, ARefusedRegistrationToastsTracksAndLeavesThePlayerWhereTheyWere) {
  // No code was requested for this phone, so the emulator has none that "000000" could match and
  // refuses the registration.
  CHAccountMaintenance::registAccount("13700137000", "000000", std::string("Secret#1"), "张三",
                                      "110101199003070011");
  // A refusal opens no page to wait for, so the log line marks the end. "step1" is the line for an
  // answer that refuses, "step2" in the next test the one for a request that fails.
  ASSERT_TRUE(waitForLog("实名注册失败step1"));
  MainQueue::shared().drain();

  EXPECT_TRUE(pages(*root).empty());
  EXPECT_EQ(toasts().back(), "wrong verification code");
  EXPECT_EQ(steps().back(), "1133 tq_register_do_register_fail");
  const json event = lastStep("tq_register_do_register_fail");
  // The default is null, not 0, so a missing field fails here instead of passing as code 0.
  EXPECT_EQ(event.value("sdk_login_fail_code", json()), json(0));
  EXPECT_EQ(event.value("sdk_login_fail_msg", ""), "wrong verification code");
  // A refusal must leave no half-made login: no passport id, no login start and no call to the
  // game.
  EXPECT_EQ(user()->passportID(), "");
  EXPECT_EQ(loginStarts, 0);
  EXPECT_TRUE(delegate->calls().empty());
}

TEST_F(Registration, AFailedRegistrationRequestIsOnlyLogged) {
  VeskEmulator::Fault broken;
  // The emulator drops the connection for this one path, so the client gets no answer at all
  // rather than a refusal.
  broken.closeConnection = true;
  emulator.injectFault("/passport/v3/register", broken);
  // Counted before the call because the set-up may have tracked steps already; the test is about
  // none being added, unlike the refusal, which tracks a failure step.
  const auto stepsBefore = steps().size();
  CHAccountMaintenance::registAccount("13700137000", "123456", std::nullopt, "张三",
                                      "110101199003070011");
  ASSERT_TRUE(waitForLog("实名注册失败 step2"));
  MainQueue::shared().drain();

  EXPECT_TRUE(pages(*root).empty());
  EXPECT_EQ(toasts().back(), "网络错误");  // from the call layer
  EXPECT_EQ(steps().size(), stepsBefore);
  EXPECT_EQ(loginStarts, 0);
  EXPECT_TRUE(delegate->calls().empty());
}

}  // namespace
