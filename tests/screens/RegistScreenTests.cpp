// The registration page against the server emulator: a phone or e-mail account is checked free,
// its code requested after the captcha check and counted down, and the submit registers at once
// (identity rows on the page) or hands over to the phone-binding or real-name page, every road
// ending at the auto-login banner that reports the registration. The checks in their order, the
// server's refusals and failures, the consent, the back and close buttons and the layout.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/Controller/BindPhoneController.h"
#include "China/Controller/RealNameController.h"
#include "China/Controller/RegistController.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/OCTool.h"
#include "platform/uikit/UIKeyboard.h"
#include "screens/RegistScreenSupport.h"

using namespace VeskAPI;
using nlohmann::json;
using VeskPlatform::CGRect;
using VeskTesting::passportRequests;

namespace {

using Strings = std::vector<std::string>;

// The toast that marks a successful code request. requestCode() checks for it because a refusal
// shows a toast as well.
constexpr const char* kCodeSent = "验证码已发送，请注意查收";
constexpr const char* kConsentToast = "请认真阅读【用户使用协议和隐私政策】后勾选";
const std::string kName = "张三";
// Passes the check of the number: its first 17 digits give the weighted sum 174, which leaves 9
// modulo 11, and 9 stands for the check digit 3. The same number ending in 4 serves as the invalid
// one below.
const std::string kIdCard = "110101199003071233";
// Eight characters with letters and digits, so it just meets the lower limit of the 8 to 32 the
// page accepts.
const std::string kPassword = "abc12345";

// Adds what the registration page needs to the shared fixture. A typical test sets the
// configuration, opens the page, gets a code with requestCode(), fills in the rest and submits.
class RegistScreen : public VeskTesting::RegistScreenTest {
 protected:
  // Portrait without phone binding: the identity rows and the agreement line are on the page.
  void identityRowsOnThePage() {
    // The tests call this before opening the page, as the card is built with or without the rows
    // according to these two settings.
    config().sdk_orientation = "0";
    config().enable_bind_phone = false;
  }
  std::shared_ptr<RegistController> page() const { return topPageAs<RegistController>(); }
  std::shared_ptr<VeskPlatform::UIButton> codeButton() const {
    // Needs the registration page on top, since page() gives null for another page and is not
    // checked here.
    return page()->registView()->codeField()->codeBtn();
  }
  // Types the account and has its code sent; returns the code.
  std::string requestCode(const std::string& account) {
    retype("accountField", account);
    // Waits for whatever toast comes first, so the line after it has to tell a sent code from an
    // error. The result is empty when the emulator holds no code for the account. The toast and
    // the two code steps stay in the round until the next markRound().
    tapUntilToast("codeBtn");
    EXPECT_EQ(toasts().back(), kCodeSent);
    return emulator.lastSmsCode(account).value_or("");
  }
  void fillIn(const std::string& code, const std::string& password) {
    retype("codeField", code);
    retype("pwdField", password);
  }
  // Types without emptying the rows first, so it is meant for rows still blank. The real-name page
  // names its two fields alike, and the tests use this helper there too.
  void fillInIdentity(const std::string& name, const std::string& idCard) {
    type("nameField", name);
    type("cardField", idCard);
  }
};

// The short road: with the identity rows on the page, one submit confirms the code, registers and
// opens the banner, with no further page between.
TEST_F(RegistScreen, APhoneRegistrationWithTheIdentityOnThePageEndsAsARegistration) {
  identityRowsOnThePage();
  const std::string phone = "13700137001";
  ASSERT_NE(openRegistPage(), nullptr);

  const std::string code = requestCode(phone);
  ASSERT_FALSE(code.empty());
  // The existence check, the captcha check and the code request, all for the typed number.
  EXPECT_EQ(lastSent("passport").value("passportId", ""), phone);
  // The captcha check is told the path of the request it guards, which differs between a code by
  // SMS and one by e-mail.
  const json captcha = lastSent("createCaptcha");
  EXPECT_EQ(captcha.value("account", ""), phone);
  EXPECT_EQ(captcha.value("action", ""), "/v3/sendSmsCaptcha");
  const json codeRequest = lastSent("sendSmsCaptcha");
  EXPECT_EQ(codeRequest.value("passportId", ""), phone);
  EXPECT_EQ(codeRequest.value("phone", ""), phone);
  EXPECT_EQ(codeRequest.value("phoneCountryCode", ""), "CN");
  EXPECT_FALSE(codeRequest.value("captchaId", "").empty());
  EXPECT_FALSE(codeRequest.contains("captchaResult"));  // no test was needed
  EXPECT_FALSE(codeRequest.contains("email"));
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1161 tq_login_get_sms_code_start", "1162 tq_login_get_sms_code_success"}));

  // The code request has its own steps and toast. They are dropped here so that the lists below
  // describe the submit alone.
  markRound();
  fillIn(code, kPassword);
  fillInIdentity(kName, kIdCard);
  tap("agreeBtn");
  tapUntil("submitBtn", [&] { return autoLoginShown(); });

  // The code is confirmed by a request of its own before the registration, and register then
  // carries the same code once more.
  const json checked = lastSent("verifyCaptcha");
  EXPECT_EQ(checked.value("phone", ""), phone);
  EXPECT_EQ(checked.value("captcha", ""), code);
  const json registered = lastSent("register");
  // Compares the whole object, so an additional member would fail the test. The last three values
  // are copied from the request itself: a missing one would still be noticed, because the expected
  // object has the key, but their content is not checked. The password is expected in its encoded
  // form.
  EXPECT_EQ(registered, (json{{"phoneCountryCode", "CN"},
                              {"realName", kName},
                              {"idCardNo", kIdCard},
                              {"phone", phone},
                              {"code", code},
                              {"password", OCTool::signEncode(kPassword).value_or("")},
                              {"appId", registered.value("appId", "")},
                              {"version", registered.value("version", "")},
                              {"deviceId", registered.value("deviceId", "")}}));
  EXPECT_EQ(pages(*root),
            (Strings{"LoginNaviController", "RegistController", "AutoLoginController"}));
  EXPECT_EQ(toasts(), Strings{"实名认证成功"});
  EXPECT_EQ(stepsOfRound(), (Strings{"1136 tq_register_do_register", "1179 tq_switch_page_open",
                                     "1132 tq_register_do_register_success"}));
  EXPECT_TRUE(timeline.empty());  // the banner reports, once its time is up

  ASSERT_NO_FATAL_FAILURE(finishAtTheBanner());
  // The callback goes out first, and the event names a registration by phone although the game's
  // callback is the one of a login.
  EXPECT_EQ(timeline, (Strings{"loginSuccess", "RegistSuccessfulEvent Phone " + phone}));
  const auto account = emulator.account(phone);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->realName, kName);
  EXPECT_EQ(account->idCardNo, kIdCard);
  EXPECT_EQ(user()->passportID(), phone);
  // Neither the password, plain or encoded, nor the identity number may show up in the log.
  expectNotLogged({kPassword, OCTool::signEncode(kPassword).value_or(""), kIdCard});
}

// The longest road, over three pages. The registration page collects the account, code and
// password, the binding page adds the phone, and the real-name page adds the identity and is the
// one that sends register.
TEST_F(RegistScreen, AnEmailRegistrationWithPhoneBindingBindsThenRegistersOnTheRealNamePage) {
  config().sdk_orientation = "0";
  config().enable_bind_phone = true;
  config().enable_email_register = true;
  const std::string email = "fresh.player@example.cn";
  const std::string phone = "13700137002";
  ASSERT_NE(openRegistPage(), nullptr);
  // Phone binding alone is enough to take the identity rows off the page, even in portrait.
  EXPECT_FALSE(page()->registView()->hasIdentityRows());

  const std::string code = requestCode(email);
  // An address goes to the e-mail endpoint and is sent both as passportId and as email. The phone
  // members are left out entirely instead of being sent empty.
  const json codeRequest = lastSent("sendEmailCaptcha");
  EXPECT_EQ(codeRequest.value("passportId", ""), email);
  EXPECT_EQ(codeRequest.value("email", ""), email);
  EXPECT_FALSE(codeRequest.contains("phone"));
  EXPECT_FALSE(codeRequest.contains("phoneCountryCode"));
  EXPECT_EQ(lastSent("createCaptcha").value("action", ""), "/v3/sendEmailCaptcha");

  // No agreement is asked for here; the code is confirmed, then the binding page takes over.
  markRound();
  fillIn(code, kPassword);
  tapUntil("submitBtn", [&] { return topPageAs<BindPhoneController>() != nullptr; });
  const auto binding = topPageAs<BindPhoneController>();
  EXPECT_TRUE(binding->isAccountRegist);
  // Everything typed so far travels in para. The password is still plain at this point and is
  // encoded when the register request is built.
  ASSERT_TRUE(binding->para);
  EXPECT_EQ(binding->para->account, email);
  EXPECT_EQ(binding->para->code, code);
  EXPECT_EQ(binding->para->password, std::optional<std::string>(kPassword));
  EXPECT_TRUE(passportRequests(emulator, "register").empty());

  // The account does not exist yet, and its binding code still goes out.
  type("phoneField", phone);
  tapUntilToast("codeBtn");
  EXPECT_EQ(toasts().back(), kCodeSent);
  // The request names the account by the e-mail address, although the code itself goes to the
  // phone.
  EXPECT_EQ(lastSent("bindPhoneCaptcha").value("passportId", ""), email);
  // A second code, kept by the emulator under the phone number. It confirms the binding and is not
  // the one that register sends later.
  const std::string phoneCode = emulator.lastSmsCode(phone).value_or("");
  ASSERT_FALSE(phoneCode.empty());
  type("codeField", phoneCode);
  tapUntil("submitBtn", [&] { return topPageAs<RealNameController>() != nullptr; });
  EXPECT_EQ(pages(*root), (Strings{"LoginNaviController", "RegistController", "BindPhoneController",
                                   "RealNameController"}));

  // The real-name page registers the e-mail account with the bound phone.
  fillInIdentity(kName, kIdCard);
  tap("agreeBtn");
  tapUntil("submitBtn", [&] { return autoLoginShown(); });
  // The code in this request is the one sent by e-mail. The phone goes into bindPhone and not into
  // phone, which would make it the account.
  const json registered = lastSent("register");
  EXPECT_EQ(registered.value("email", ""), email);
  EXPECT_FALSE(registered.contains("phone"));
  EXPECT_EQ(registered.value("code", ""), code);
  EXPECT_EQ(registered.value("password", ""), OCTool::signEncode(kPassword).value_or(""));
  EXPECT_EQ(registered.value("bindPhone", ""), phone);
  EXPECT_EQ(registered.value("realName", ""), kName);
  EXPECT_EQ(registered.value("idCardNo", ""), kIdCard);
  // There was no markRound() since the first submit, so the list runs over all three pages and
  // shows their steps in order.
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1136 tq_register_do_register", "1161 tq_login_get_sms_code_start",
                     "1162 tq_login_get_sms_code_success", "1121 tq_bind_start",
                     "1151 tq_authentication_page_open", "1156 tq_authentication_submit",
                     "1179 tq_switch_page_open", "1132 tq_register_do_register_success"}));

  ASSERT_NO_FATAL_FAILURE(finishAtTheBanner());
  EXPECT_EQ(timeline, (Strings{"loginSuccess", "RegistSuccessfulEvent Email " + email}));
  // Looked up by the e-mail address: the new account is the address, and the phone is a property
  // of it.
  const auto account = emulator.account(email);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->phone, phone);
  EXPECT_EQ(account->idCardNo, kIdCard);
}

TEST_F(RegistScreen, WithoutIdentityRowsThePhoneAccountGoesOnToTheRealNamePage) {
  // Either setting is enough to remove the identity rows. The second case has binding off and
  // still lacks them, because it is in landscape.
  const struct {
    const char* orientation;
    bool bindPhone;
    const char* phone;
  } cases[] = {
      {"0", true, "13700137003"},   // portrait, phone binding on
      {"1", false, "13700137004"},  // landscape
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phone);
    freshRound();
    // Set after freshRound() and before the page is opened, so each case builds its card from its
    // own settings.
    config().sdk_orientation = c.orientation;
    config().enable_bind_phone = c.bindPhone;
    ASSERT_NE(openRegistPage(), nullptr);
    const std::string code = requestCode(c.phone);
    fillIn(code, kPassword);
    tapUntil("submitBtn", [&] { return topPageAs<RealNameController>() != nullptr; });
    const auto realName = topPageAs<RealNameController>();
    EXPECT_TRUE(realName->isAccountRegist);
    EXPECT_FALSE(realName->isOneClickRegist);
    // The account is a phone number itself, so there is nothing to bind even where phone binding
    // is on, and register later goes out without bindPhone.
    EXPECT_FALSE(realName->bindPhone);
    ASSERT_TRUE(realName->para);
    EXPECT_EQ(realName->para->account, c.phone);
    EXPECT_EQ(realName->para->code, code);
    EXPECT_FALSE(emulator.account(c.phone));  // the real-name page registers

    fillInIdentity(kName, kIdCard);
    tap("agreeBtn");
    tapUntil("submitBtn", [&] { return autoLoginShown(); });
    const json registered = lastSent("register");
    EXPECT_EQ(registered.value("phone", ""), c.phone);
    EXPECT_FALSE(registered.contains("bindPhone"));
    EXPECT_FALSE(registered.contains("email"));
    EXPECT_EQ(user()->passportID(), c.phone);
  }
}

// The box stays unticked throughout, yet no row expects a consent step. This pins down that every
// field is checked before the consent is asked for.
TEST_F(RegistScreen, EachCheckStopsTheActionWithItsToastStepAndFailCode) {
  identityRowsOnThePage();
  config().enable_email_register = false;
  ASSERT_NE(openRegistPage(), nullptr);
  const std::string phone = "13700137005";
  // Rows follow the order of the checks, and each one has valid text in the fields checked
  // earlier. The row without a code also lacks all that comes later and still expects the code's
  // message. The code "1" is enough there, as the page tests for an empty one and leaves the rest
  // to the server. The password "12345678" is long enough but has no letter.
  const struct {
    const char* button;
    std::string account, code, password, name, idCard;
    const char* toast;
    const char* failCode;
    const char* failMessage;
  } cases[] = {
      {"codeBtn", "", "", "", "", "", "账号不能为空", "login_12", "未输入账号"},
      // E-mail registration is off: an address is checked as a phone number.
      {"codeBtn", "someone@example.cn", "", "", "", "", "您输入的手机号码有误", "login_5",
       "获取验证码手机格式错误"},
      {"submitBtn", "", "1", kPassword, kName, kIdCard, "账号不能为空", "login_12", "未输入账号"},
      {"submitBtn", "someone@example.cn", "1", kPassword, kName, kIdCard, "您输入的手机号码有误",
       "login_5", "获取验证码手机格式错误"},
      {"submitBtn", phone, "", "", "", "", "验证码不能为空", "login_21", "验证码格式不正确"},
      {"submitBtn", phone, "1", "", kName, kIdCard, "密码不能为空", "login_15", "密码为空"},
      {"submitBtn", phone, "1", "12345678", kName, kIdCard, "请设置 8-32 位数字+英文的密码",
       "login_17", "密码不符合8-32格式"},
      {"submitBtn", phone, "1", kPassword, "", "", "姓名不能为空", "login_6", "姓名为空"},
      {"submitBtn", phone, "1", kPassword, "Zhang", kIdCard, "您输入的姓名有误，请重新输入",
       "login_7", "姓名不是中文"},
      {"submitBtn", phone, "1", kPassword, kName, "", "身份证号不能为空", "login_9",
       "身份证号为空"},
      {"submitBtn", phone, "1", kPassword, kName, "110101199003071234",
       "您输入的身份证号有误，请重新输入", "login_10", "身份证号无效"},
  };
  const auto card = page()->registView();
  // The hidden repeat row never counts.
  card->pwdField2()->textField()->setText("something else");
  const auto sentBefore = passportRequestCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " -> " + c.toast);
    markRound();
    card->accountField()->textField()->setText(c.account);
    card->codeField()->textField()->setText(c.code);
    card->pwdField()->textField()->setText(c.password);
    card->nameField()->textField()->setText(c.name);
    card->cardField()->textField()->setText(c.idCard);
    tap(c.button);
    EXPECT_EQ(toasts(), Strings{c.toast});
    // The button decides which pair of steps is due: 1161 and 1165 for the code, 1136 and 1135 for
    // the submit.
    const bool code = std::string(c.button) == "codeBtn";
    const Strings expected =
        code ? Strings{"1161 tq_login_get_sms_code_start", "1165 tq_login_get_sms_code_error"}
             : Strings{"1136 tq_register_do_register", "1135 tq_register_do_register_error"};
    EXPECT_EQ(stepsOfRound(), expected);
    // substr(5) cuts off the four digits and the space, so "1165 tq_login_get_sms_code_error"
    // becomes the bare name that failOf() looks for.
    EXPECT_EQ(failOf(expected[1].substr(5)), std::make_pair(json(c.failCode), json(c.failMessage)));
  }
  EXPECT_EQ(passportRequestCount(), sentBefore);
  // A stopped code request must not start the countdown either, so the title is still the original
  // one.
  EXPECT_EQ(codeButton()->currentTitle(), "获取验证码");
  EXPECT_EQ(pages(*root), (Strings{"LoginNaviController", "RegistController"}));
}

TEST_F(RegistScreen, TheCodeButtonAsksOnlyForAFreeAccountAndCountsDownOnlyOnceTheCodeWasSent) {
  const std::string taken = "13700137010";
  addAccount(taken, kPassword);
  const std::string fresh = "13700137011";
  ASSERT_NE(openRegistPage(), nullptr);
  VeskEmulator::Fault unavailable;
  unavailable.closeConnection = true;
  VeskEmulator::Fault refused;
  refused.serverCode = "0";
  // A null faultPath means that the emulator answers normally, and a null failCode means that no
  // fail step is expected. The cases stop one stage later each time: at the answer of the
  // existence check, without an answer, and then at the code request in the same two ways.
  const struct {
    const char* name;
    std::string account;
    const char* faultPath;
    VeskEmulator::Fault fault;
    Strings toasts;
    // A failed existence check ends with the registration's error step 1135 and a code request
    // without reply ends with no second step, although the same button started both.
    Strings steps;
    json failCode, failMessage;
    const char* logLine;
    const char* logged;
  } cases[] = {
      // The existence check answers 1 for a taken name: only 701 lets the code go out.
      {"taken",
       taken,
       nullptr,
       {},
       {"account already registered"},
       {"1161 tq_login_get_sms_code_start", "1163 tq_login_get_sms_code_fail"},
       json(1),
       json("account already registered"),
       "账号已存在",
       "code=1 message=account already registered"},
      {"existence check failed",
       fresh,
       "/passport/v3/passport",
       unavailable,
       {"网络错误"},
       {"1161 tq_login_get_sms_code_start", "1135 tq_register_do_register_error"},
       json(400),
       json("网络或数据解析错误"),
       "检测账号是否注册失败",
       "level=error"},
      {"code refused",
       fresh,
       "/passport/v3/sendSmsCaptcha",
       refused,
       {"injected failure"},
       {"1161 tq_login_get_sms_code_start", "1163 tq_login_get_sms_code_fail"},
       json(0),
       json("injected failure"),
       "获取验证码失败(手机号/邮箱注册) step1",
       "code=0 message=injected failure"},
      {"code request failed",
       fresh,
       "/passport/v3/sendSmsCaptcha",
       unavailable,
       {"网络错误"},
       {"1161 tq_login_get_sms_code_start"},
       json(),
       json(),
       "获取验证码失败(手机号/邮箱注册) step2",
       "level=error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    markRound();
    if (c.faultPath) emulator.injectFault(c.faultPath, c.fault);
    // Counted before the tap, since the log still holds the lines of earlier cases and a plain
    // search could end the wait too soon.
    const auto linesBefore = logs->containing(c.logLine).size();
    retype("accountField", c.account);
    tapUntil("codeBtn", [&] { return logs->containing(c.logLine).size() > linesBefore; });
    EXPECT_EQ(toasts(), c.toasts);
    EXPECT_EQ(stepsOfRound(), c.steps);
    if (!c.failCode.is_null()) {
      EXPECT_EQ(failOf(c.steps.back().substr(5)), std::make_pair(c.failCode, c.failMessage));
    }
    EXPECT_NE(logs->containing(c.logLine).back().find(c.logged), std::string::npos)
        << logs->containing(c.logLine).back();
    EXPECT_EQ(codeButton()->currentTitle(), "获取验证码");
    // After each failure the button must be ready for another try; the next case depends on being
    // able to tap it.
    EXPECT_TRUE(codeButton()->isEnabled());
  }
  // Neither the taken account nor the failed check got as far as the captcha check.
  EXPECT_EQ(passportRequests(emulator, "createCaptcha").size(), 2u);

  // Sent: "59秒" at once, a second less every second, the title back after a minute.
  markRound();
  // The same number that failed three times above now succeeds, so the failed tries left nothing
  // behind that blocks it.
  requestCode(fresh);
  EXPECT_EQ(codeButton()->currentTitle(), "59秒");
  EXPECT_FALSE(codeButton()->isEnabled());
  // 59 less 58 leaves 1, the last value shown. One more second brings the title back and enables
  // the button.
  advance(58);
  EXPECT_EQ(codeButton()->currentTitle(), "1秒");
  advance(1);
  EXPECT_EQ(codeButton()->currentTitle(), "获取验证码");
  EXPECT_TRUE(codeButton()->isEnabled());
}

TEST_F(RegistScreen, TheCodeGoesToTheAccountThatWasCheckedEvenIfTheFieldChangedMeanwhile) {
  const std::string checked = "13700137012";
  const std::string retyped = "13700137013";
  ASSERT_NE(openRegistPage(), nullptr);
  VeskEmulator::Fault slow;
  // Holds the reply back for 200 ms, which leaves time to change the field between the tap and the
  // answer.
  slow.delayMs = 200;
  emulator.injectFault("/passport/v3/passport", slow);
  type("accountField", checked);
  tap("codeBtn");
  // The player types another number while the existence check is on its way.
  page()->registView()->accountField()->textField()->setText(retyped);
  // The reply is handled while this wait runs, after the field was changed. Code that read the
  // field again for the later requests would use the second number.
  ASSERT_TRUE(runUntil([&] { return !toasts().empty(); }));

  EXPECT_EQ(toasts(), Strings{kCodeSent});
  EXPECT_EQ(lastSent("passport").value("passportId", ""), checked);
  EXPECT_EQ(lastSent("createCaptcha").value("account", ""), checked);
  const json codeRequest = lastSent("sendSmsCaptcha");
  EXPECT_EQ(codeRequest.value("passportId", ""), checked);
  EXPECT_EQ(codeRequest.value("phone", ""), checked);
  EXPECT_TRUE(emulator.lastSmsCode(checked));
  // Checks the outcome as well as the requests: no code exists for the number that skipped the
  // existence check.
  EXPECT_FALSE(emulator.lastSmsCode(retyped));
}

TEST_F(RegistScreen, TheCaptchaPageGuardsTheCodeRequest) {
  // With this set, the captcha check asks for a solved page, so a tap on the code button presents
  // the web page that answerCaptcha() plays.
  emulator.setCaptchaRequired(true);
  const std::string phone = "13700137014";
  ASSERT_NE(openRegistPage(), nullptr);
  type("accountField", phone);

  // Closed unsolved: no code is requested, the HUD goes, nothing is shown.
  tap("codeBtn");
  ASSERT_NO_FATAL_FAILURE(answerCaptcha(std::nullopt));
  EXPECT_EQ(root->presentedViewController(), nullptr);
  // Closing the page has to end the waiting state too, or the player would be left with a spinner
  // and no request under way.
  EXPECT_FALSE(spinnerShown());
  EXPECT_TRUE(passportRequests(emulator, "sendSmsCaptcha").empty());
  EXPECT_TRUE(toasts().empty());
  EXPECT_EQ(codeButton()->currentTitle(), "获取验证码");

  // Solved: the code request carries the captcha's answer.
  tap("codeBtn");
  ASSERT_NO_FATAL_FAILURE(answerCaptcha(std::string("R4-solved")));
  ASSERT_TRUE(runUntil([&] { return !toasts().empty(); }));
  EXPECT_EQ(toasts(), Strings{kCodeSent});
  const json codeRequest = lastSent("sendSmsCaptcha");
  // This member is present because a test was solved. In a registration where none is needed it is
  // left out of the request.
  EXPECT_EQ(codeRequest.value("captchaResult", ""), "R4-solved");
  EXPECT_EQ(codeButton()->currentTitle(), "59秒");
}

// Both submits use the same code. The first stops at the consent before anything is sent, so the
// code is still unused when the second one runs.
TEST_F(RegistScreen, TheIdentityPageAsksForTheConsentAndAgreeingSubmitsAgain) {
  identityRowsOnThePage();
  const std::string phone = "13700137015";
  ASSERT_NE(openRegistPage(), nullptr);
  const std::string code = requestCode(phone);
  fillIn(code, kPassword);
  fillInIdentity(kName, kIdCard);

  // Prompt switched off: only the toast, the prompt's opening still tracked; nothing is sent.
  markRound();
  config().enableAgreementAlert = false;
  const auto sentBefore = passportRequestCount();
  tap("submitBtn");
  EXPECT_EQ(toasts(), Strings{kConsentToast});
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1136 tq_register_do_register", "1061 tq_privacy_police_tip_open"}));
  EXPECT_EQ(lastStep("tq_privacy_police_tip_open").value("page_source", ""), "register");
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(passportRequestCount(), sentBefore);

  // Prompt switched on: agreeing ticks the box and runs the whole submit again.
  markRound();
  config().enableAgreementAlert = true;
  tap("submitBtn");
  EXPECT_TRUE(showsText("我已同意并确认注册")) << outline();
  tap("我已同意并确认注册");
  ASSERT_TRUE(runUntil([&] { return autoLoginShown(); }));
  // Index 1 is the registration page: the login page lies below it and the banner above it.
  const auto regist =
      std::dynamic_pointer_cast<RegistController>(navigation()->viewControllers()[1]);
  ASSERT_NE(regist, nullptr);
  EXPECT_TRUE(regist->registView()->agreementView()->agreeBtn()->isSelected());
  // The registration step 1136 appears before and after the agreement, which shows that the submit
  // was run anew with all its checks.
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1136 tq_register_do_register", "1061 tq_privacy_police_tip_open",
                     "1062 tq_privacy_police_tip_agree", "1136 tq_register_do_register",
                     "1179 tq_switch_page_open", "1132 tq_register_do_register_success"}));
  EXPECT_EQ(lastSent("register").value("phone", ""), phone);
}

// The submit has two requests the server can refuse, the check of the code and the registration.
// Each refusal shows the server's message and leaves the page, but just the second one tracks a
// fail step.
TEST_F(RegistScreen, ServerRefusalsKeepThePageWithTheServersMessage) {
  identityRowsOnThePage();
  const std::string phone = "13700137016";
  ASSERT_NE(openRegistPage(), nullptr);
  const std::string code = requestCode(phone);
  tap("agreeBtn");
  fillInIdentity(kName, kIdCard);

  // A wrong code: the account service shows the server's message; nothing is registered.
  markRound();
  // The sent code is not known beforehand, so the wrong one is chosen to differ from it: "000000",
  // or "111111" if the code happens to be "000000".
  fillIn(code == "000000" ? "111111" : "000000", kPassword);
  tapUntilToast("submitBtn");
  EXPECT_EQ(toasts(), Strings{"wrong verification code"});
  EXPECT_EQ(stepsOfRound(), Strings{"1136 tq_register_do_register"});
  EXPECT_TRUE(passportRequests(emulator, "register").empty());
  EXPECT_EQ(pages(*root), (Strings{"LoginNaviController", "RegistController"}));

  // The registration itself refused: its message, its step, the page stays.
  markRound();
  fillIn(code, kPassword);
  VeskEmulator::Fault refused;
  // Replaces the code and the message in the reply, so the toast can be checked against a text
  // that belongs to this test alone.
  refused.replyMembers = {{"code", 0}, {"msg", "registration closed"}};
  emulator.injectFault("/passport/v3/register", refused);
  const auto linesBefore = logs->containing("实名注册失败step1").size();
  // Waits for the log line, as the page stays open and no change of page marks the end of the
  // round.
  tapUntil("submitBtn", [&] { return logs->containing("实名注册失败step1").size() > linesBefore; });
  EXPECT_EQ(toasts(), Strings{"registration closed"});
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1136 tq_register_do_register", "1133 tq_register_do_register_fail"}));
  EXPECT_EQ(failOf("tq_register_do_register_fail"),
            std::make_pair(json(0), json("registration closed")));
  EXPECT_EQ(pages(*root), (Strings{"LoginNaviController", "RegistController"}));
  EXPECT_NE(user()->passportID(), phone);  // not logged in
  EXPECT_TRUE(timeline.empty());
}

TEST_F(RegistScreen, BackReturnsToTheLoginPageAndCloseCancelsTheLogin) {
  ASSERT_NE(openRegistPage(), nullptr);
  // A weak pointer, so that the test does not keep the page alive itself. It expires below only if
  // nothing else holds on to the popped page.
  std::weak_ptr<RegistController> regist = page();
  tap("返回账号登录");
  EXPECT_EQ(pages(*root), Strings{"LoginNaviController"});
  EXPECT_EQ(stepsOfRound(), Strings{"1104 tq_do_go_back_login"});
  EXPECT_TRUE(regist.expired());
  EXPECT_TRUE(timeline.empty());

  // Opened again through the login page, which shows that the page reached by back still works.
  // The round starts afresh, so the close is checked without the steps of the back button.
  ASSERT_NE(openRegistPage(), nullptr);
  tap("closeBtn");
  EXPECT_TRUE(pages(*root).empty());
  EXPECT_TRUE(root->view()->subviews().empty());
  EXPECT_EQ(timeline, Strings{"loginCancel"});
  EXPECT_EQ(stepsOfRound(), Strings{"1014 login_cancel"});
}

TEST_F(RegistScreen, TheCardHasTheIdentityRowsOnlyInPortraitWithoutPhoneBinding) {
  // The two settings are varied around the one combination that gives the rows. The card with the
  // rows is 540 high against 450 without them in portrait, and the e-mail setting changes just the
  // placeholder of the account field.
  const struct {
    const char* orientation;
    bool bindPhone;
    bool emailRegister;
    bool identityRows;
    double width, height;
  } cases[] = {
      {"0", false, true, true, 340, 540},
      {"0", true, false, false, 340, 450},
      {"1", false, false, false, 390, 340},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.orientation) + (c.bindPhone ? " binding" : " no binding"));
    config().sdk_orientation = c.orientation;
    config().enable_bind_phone = c.bindPhone;
    config().enable_email_register = c.emailRegister;
    const auto regist = std::make_shared<RegistController>();
    // The page is not presented here, so its layout is run by hand before the frames are read.
    regist->view()->layoutIfNeeded();
    const auto card = regist->registView();
    EXPECT_TRUE(regist->view()->layoutWarnings().empty());
    EXPECT_EQ(card->hasIdentityRows(), c.identityRows);
    EXPECT_EQ(card->frame().size(), (VeskPlatform::CGSize{c.width, c.height}));
    EXPECT_EQ(card->subTitleLabel()->text(), "注册账号");
    EXPECT_EQ(card->accountField()->placeholder(),
              std::optional<std::string>(c.emailRegister ? "请输入手机号或邮箱" : "请输入手机号"));
    EXPECT_TRUE(card->pwdField2()->hidden);
    EXPECT_EQ(card->agreementView()->hidden, !c.identityRows);
    // Without identity rows the agreement line is hidden, and the page counts the consent as
    // given. A hidden box could not be ticked, so the submit would otherwise be stuck; the
    // real-name page asks for the consent later.
    EXPECT_EQ(regist->isAgreementAccepted(), !c.identityRows);
    EXPECT_EQ(card->closeBtn()->superview(), card.get());
    const double width = card->contentView()->frame().width;
    if (c.identityRows) {
      // The hidden repeat row keeps its place: the notice starts under it.
      const double top = card->pwdField2()->frame().maxY();
      // Offsets from the lower edge of the hidden row: the notice fills 0 to 60, the name 60 to
      // 95, the number 105 to 140, and the button starts at 150. Gaps of 10 separate the number
      // row from its neighbours.
      const struct {
        std::shared_ptr<VeskPlatform::UIView> view;
        double top, height;
      } column[] = {
          {card->tipLink(), top, 60},
          {card->nameField(), top + 60, 35},
          {card->cardField(), top + 105, 35},
          {card->submitBtn(), top + 150, 35},
      };
      for (const auto& row : column) {
        EXPECT_EQ(row.view->frame(), (CGRect{0, row.top, width, row.height}))
            << row.view->typeName();
      }
      EXPECT_EQ(card->nameField()->placeholder(), std::optional<std::string>("请输入身份证姓名"));
      EXPECT_EQ(card->cardField()->placeholder(), std::optional<std::string>("请输入身份证号"));
    } else {
      // The notice is not part of the card at all here, instead of being hidden, so it takes up no
      // room. The button sits 10 below the hidden repeat row, which keeps its place in this layout
      // too.
      EXPECT_EQ(card->tipLink()->superview(), nullptr);
      EXPECT_EQ(card->submitBtn()->frame().y, card->pwdField2()->frame().maxY() + 10);
    }
  }
}

TEST_F(RegistScreen, TheCardRisesByHalfTheKeyboardWhileItIsUp) {
  ASSERT_NE(openRegistPage(), nullptr);
  const auto card = page()->registView();
  // Typing brings up the keyboard, and the card moves up by half its height. The touch below
  // stands for a tap outside the fields, which puts the card back.
  type("accountField", "137");
  EXPECT_EQ(card->transform, VeskPlatform::CGAffineTransform::translation(
                                 0, -VeskPlatform::UIKeyboard::kHeight / 2));
  page()->touchesBegan();
  EXPECT_TRUE(card->transform.isIdentity());
}

}  // namespace
