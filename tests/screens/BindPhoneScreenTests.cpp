// The phone-binding page against the server emulator: after a login that demands a phone it binds
// the typed number and opens the next page; inside a registration it only checks the code and
// hands the registration on to the real-name page. Input errors, server refusals, the code
// count-down, the back button of both flows, the keyboard lift, the texts and the layout.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/Controller/BindPhoneController.h"
#include "China/Controller/RealNameController.h"
#include "China/VeskViewController.h"
#include "China/View/Base/AgreementText.h"
#include "VeskAPI/ConfigModel.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIApplicationTesting.h"
#include "platform/uikit/UIKeyboard.h"
#include "screens/PassportReplies.h"
#include "screens/ScreenTestSupport.h"

using namespace VeskAPI;
using nlohmann::json;
using VeskPlatform::CGAffineTransform;
using VeskPlatform::CGRect;
using VeskPlatform::UIKeyboard;
using VeskTesting::hudDismissals;
using VeskTesting::passportRequests;

namespace {

constexpr const char* kCodeSent = "验证码已发送，请注意查收";

class BindPhoneScreen : public VeskTesting::ChinaScreenTest {
 protected:
  // Logs in by token an e-mail account that must bind a phone and has none; the binding page is
  // then on top and the round starts afresh (same pages).
  void logInNeedingAPhone(const std::string& email, bool requireIdCard = false) {
    VeskEmulator::PassportAccount account;
    account.passportId = email;
    account.email = email;
    account.accountType = 1;
    account.forceBindPhone = true;
    account.requireIdCard = requireIdCard;
    emulator.addAccount(account);
    user()->setToken(emulator.tokenFor(email).value_or(""));
    accounts().tokenLogin(user());
    ASSERT_TRUE(runUntil([&] { return topPageAs<BindPhoneController>() != nullptr; }));
    VeskPlatform::MainQueue::shared().drain();
    ASSERT_EQ(pages(*root), Strings{"BindPhoneController"});
    markRound();
  }
  // Shows a binding page for a registration in progress above a page standing for the
  // registration page.
  std::shared_ptr<BindPhoneController> showForRegistration(const RegistPara& para) {
    VeskViewController::present(std::make_shared<BaseController>());
    auto page = std::make_shared<BindPhoneController>();
    page->para = para;
    page->isAccountRegist = true;
    VeskViewController::present(page);
    return page;
  }
  // Forgets callbacks, toasts and steps, keeping the pages.
  void markRound() {
    delegate->clear();
    VeskPlatform::ProgressHUDTesting::reset();
    stepMark = steps().size();
  }
  // Taps a control whose action sends one Passport request, and waits for the reply.
  void tapAndAwaitReply(const std::string& name) {
    const auto before = hudDismissals();
    ASSERT_NO_FATAL_FAILURE(tap(name));
    ASSERT_TRUE(runUntil([&] { return hudDismissals() > before; })) << name;
    VeskPlatform::MainQueue::shared().drain();
  }
  std::shared_ptr<VeskPlatform::UIButton> codeButton() {
    return topPageAs<BindPhoneController>()->bindPhoneView()->codeField()->codeBtn();
  }
  std::size_t passportRequestCount() const { return emulator.requests("/passport/").size(); }
};

TEST_F(BindPhoneScreen, ALoginThatDemandsAPhoneBindsTheTypedNumberAndGoesOn) {
  ASSERT_NO_FATAL_FAILURE(begin());
  const struct {
    const char* email;
    const char* phone;
    bool requireIdCard;
    const char* next;
  } cases[] = {
      {"first@example.com", "13900000001", false, "AutoLoginController"},
      {"second@example.com", "13900000002", true, "RealNameController"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email);
    freshRound();
    ASSERT_NO_FATAL_FAILURE(logInNeedingAPhone(c.email, c.requireIdCard));

    ASSERT_NO_FATAL_FAILURE(type("phoneField", c.phone));
    ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("codeBtn"));
    EXPECT_EQ(toasts(), Strings{kCodeSent});
    const auto code = emulator.lastSmsCode(c.phone);
    ASSERT_TRUE(code);
    ASSERT_NO_FATAL_FAILURE(type("codeField", *code));
    ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("submitBtn"));

    EXPECT_EQ(pages(*root), (Strings{"BindPhoneController", c.next}));
    EXPECT_EQ(emulator.account(c.email)->phone, c.phone);
    // The page the binding opens tracks its own opening (the banner does) before the service
    // tracks the binding's success.
    Strings expected{"1161 tq_login_get_sms_code_start", "1162 tq_login_get_sms_code_success",
                     "1121 tq_bind_start"};
    if (std::string(c.next) == "AutoLoginController")
      expected.push_back("1179 tq_switch_page_open");
    if (std::string(c.next) == "RealNameController")
      expected.push_back("1151 tq_authentication_page_open");
    expected.push_back("1122 tq_bind_success");
    EXPECT_EQ(stepsOfRound(), expected);
    // The code goes to the typed number for the signed-in account.
    const auto codeRequest = passportRequests(emulator, "bindPhoneCaptcha").back();
    EXPECT_EQ(codeRequest["passportId"], c.email);
    EXPECT_EQ(codeRequest["phone"], c.phone);
    // The next page completes the login; the game has heard nothing yet.
    EXPECT_TRUE(delegate->calls().empty());
    EXPECT_TRUE(user()->isLogin());
  }
  EXPECT_TRUE(passportRequests(emulator, "verifyCaptcha").empty());
}

TEST_F(BindPhoneScreen, InputErrorsAreToastedAndTrackedAndSendNothing) {
  ASSERT_NO_FATAL_FAILURE(begin());
  ASSERT_NO_FATAL_FAILURE(logInNeedingAPhone("typist@example.com"));
  const Strings codeSteps = {"1161 tq_login_get_sms_code_start",
                             "1165 tq_login_get_sms_code_error"};
  const Strings submitSteps = {"1121 tq_bind_start", "1125 tq_bind_error"};
  const struct {
    const char* button;
    const char* phone;
    const char* code;
    const char* toast;
    const char* failCode;
    const char* failMessage;
  } cases[] = {
      {"codeBtn", "", "", "手机号不能为空", "login_4", "获取验证码没填写手机号"},
      {"codeBtn", "23800138000", "", "您输入的手机号码有误", "login_5", "获取验证码手机格式错误"},
      {"codeBtn", "1380013800", "123456", "您输入的手机号码有误", "login_5",
       "获取验证码手机格式错误"},
      {"submitBtn", "", "", "手机号不能为空", "login_4", "获取验证码没填写手机号"},
      {"submitBtn", "138001380001", "", "您输入的手机号码有误", "login_5",
       "获取验证码手机格式错误"},  // the phone's error wins over the empty code
      {"submitBtn", "1380013800a", "123456", "您输入的手机号码有误", "login_5",
       "获取验证码手机格式错误"},
      {"submitBtn", "13800138000", "", "验证码不能为空", "login_21", "验证码格式不正确"},
  };
  const auto sentBefore = passportRequestCount();
  const auto card = topPageAs<BindPhoneController>()->bindPhoneView();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " " + c.phone + " / " + c.code);
    markRound();
    card->phoneField()->textField()->setText(c.phone);
    card->codeField()->textField()->setText(c.code);
    ASSERT_NO_FATAL_FAILURE(tap(c.button));

    EXPECT_EQ(toasts(), Strings{c.toast});
    const Strings& expected = std::string(c.button) == "codeBtn" ? codeSteps : submitSteps;
    EXPECT_EQ(stepsOfRound(), expected);
    const json failed = lastStep(expected[1].substr(5));
    EXPECT_EQ(failed.value("sdk_login_fail_code", json()), c.failCode);
    EXPECT_EQ(failed.value("sdk_login_fail_msg", json()), c.failMessage);
  }
  EXPECT_EQ(passportRequestCount(), sentBefore);
  EXPECT_EQ(codeButton()->currentTitle(), "获取验证码");
  EXPECT_EQ(pages(*root), Strings{"BindPhoneController"});
}

TEST_F(BindPhoneScreen, TheCodeButtonCountsDownForAMinuteOnlyOnceACodeWasSent) {
  ASSERT_NO_FATAL_FAILURE(begin());
  ASSERT_NO_FATAL_FAILURE(logInNeedingAPhone("counter@example.com"));
  ASSERT_NO_FATAL_FAILURE(type("phoneField", "13900000003"));

  // Refused: the service toasts the server's message; the button stays as it was.
  VeskEmulator::Fault refused;
  refused.serverCode = "0";
  emulator.injectFault("/passport/v3/bindPhoneCaptcha", refused);
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("codeBtn"));
  EXPECT_EQ(toasts(), Strings{"injected failure"});
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1161 tq_login_get_sms_code_start", "1163 tq_login_get_sms_code_fail"}));
  EXPECT_EQ(codeButton()->currentTitle(), "获取验证码");
  EXPECT_TRUE(codeButton()->isEnabled());

  // Sent: "59秒" at once, a second less every second, the title back after a minute.
  markRound();
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("codeBtn"));
  EXPECT_EQ(toasts(), Strings{kCodeSent});
  EXPECT_EQ(codeButton()->currentTitle(), "59秒");
  EXPECT_FALSE(codeButton()->isEnabled());
  advance(58);
  EXPECT_EQ(codeButton()->currentTitle(), "1秒");
  advance(1);
  EXPECT_EQ(codeButton()->currentTitle(), "获取验证码");
  EXPECT_TRUE(codeButton()->isEnabled());

  // A wrong code is refused by the server; the page keeps what was typed.
  markRound();
  const std::string wrong = emulator.lastSmsCode("13900000003") == "000000" ? "111111" : "000000";
  ASSERT_NO_FATAL_FAILURE(type("codeField", wrong));
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("submitBtn"));
  EXPECT_EQ(toasts(), Strings{"wrong verification code"});
  EXPECT_EQ(stepsOfRound(), (Strings{"1121 tq_bind_start", "1123 tq_bind_fail"}));
  EXPECT_EQ(pages(*root), Strings{"BindPhoneController"});
  const auto card = topPageAs<BindPhoneController>()->bindPhoneView();
  EXPECT_EQ(card->phoneField()->textField()->text(), "13900000003");
  EXPECT_EQ(card->codeField()->textField()->text(), wrong);
}

TEST_F(BindPhoneScreen, InARegistrationTheCodeIsOnlyCheckedAndTheRealNamePageTakesItOver) {
  ASSERT_NO_FATAL_FAILURE(begin());
  const std::string email = "newcomer@example.com";
  const std::string phone = "13900000004";
  // The emulator sends binding codes only for accounts it knows; the page does the same either way.
  VeskEmulator::PassportAccount known;
  known.passportId = email;
  known.email = email;
  known.accountType = 1;
  emulator.addAccount(known);
  user()->setPassportID("someone-else");  // a player signed in before must not be used

  const RegistPara registration{email, "246810", std::string("Secret123")};
  showForRegistration(registration);
  EXPECT_EQ(pages(*root), (Strings{"BaseController", "BindPhoneController"}));
  EXPECT_TRUE(showsText("返回上一级"));

  ASSERT_NO_FATAL_FAILURE(type("phoneField", phone));
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("codeBtn"));
  EXPECT_EQ(toasts(), Strings{kCodeSent});
  const auto codeRequests = passportRequests(emulator, "bindPhoneCaptcha");
  ASSERT_EQ(codeRequests.size(), 1u);
  EXPECT_EQ(codeRequests[0]["passportId"], email);
  EXPECT_EQ(codeRequests[0]["phone"], phone);

  const auto code = emulator.lastSmsCode(phone);
  ASSERT_TRUE(code);
  ASSERT_NO_FATAL_FAILURE(type("codeField", *code));
  ASSERT_NO_FATAL_FAILURE(tapAndAwaitReply("submitBtn"));

  EXPECT_EQ(pages(*root), (Strings{"BaseController", "BindPhoneController", "RealNameController"}));
  const auto realName = topPageAs<RealNameController>();
  ASSERT_NE(realName, nullptr);
  EXPECT_TRUE(realName->isAccountRegist);
  EXPECT_EQ(realName->bindPhone, std::optional<std::string>(phone));
  ASSERT_TRUE(realName->para);
  EXPECT_EQ(realName->para->account, email);
  EXPECT_EQ(realName->para->code, "246810");
  EXPECT_EQ(realName->para->password, std::optional<std::string>("Secret123"));
  // Checked, not bound: binding is the registration's business.
  const auto checks = passportRequests(emulator, "verifyCaptcha");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0]["phone"], phone);
  EXPECT_EQ(checks[0]["captcha"], *code);
  EXPECT_TRUE(passportRequests(emulator, "bindPhone").empty());
  EXPECT_EQ(emulator.account(email)->phone, "");
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1161 tq_login_get_sms_code_start", "1162 tq_login_get_sms_code_success",
                     "1121 tq_bind_start", "1151 tq_authentication_page_open"}));
  EXPECT_TRUE(delegate->calls().empty());
}

TEST_F(BindPhoneScreen, BackReturnsToTheRegistrationOrStartsANewLoginWithThePlayerStillIn) {
  ASSERT_NO_FATAL_FAILURE(begin());
  showForRegistration({"back@example.com", "111111", std::nullopt});
  ASSERT_NO_FATAL_FAILURE(tap("返回上一级"));
  EXPECT_EQ(pages(*root), Strings{"BaseController"});

  freshRound();
  ASSERT_NO_FATAL_FAILURE(logInNeedingAPhone("leaver@example.com"));
  const std::weak_ptr<VeskPlatform::UIViewController> bindPage = topPage();
  const std::weak_ptr<VeskPlatform::UIViewController> oldStack = root->childViewControllers()[0];
  const auto sentBefore = passportRequestCount();
  ASSERT_NO_FATAL_FAILURE(tap("返回账号登录"));

  EXPECT_EQ(pages(*root), Strings{"LoginNaviController"});
  EXPECT_TRUE(bindPage.expired());
  EXPECT_TRUE(oldStack.expired());
  EXPECT_EQ(root->childViewControllers().size(), 1u);
  EXPECT_TRUE(user()->isLogin());
  EXPECT_EQ(user()->passportID(), "leaver@example.com");
  EXPECT_TRUE(delegate->calls().empty());
  EXPECT_EQ(stepsOfRound(), Strings{"1116 tq_login_show_sms_tab"});  // the new login page's tab
  EXPECT_EQ(passportRequestCount(), sentBefore);
}

TEST_F(BindPhoneScreen, TheCardRisesByHalfTheKeyboardWhileItIsUp) {
  ASSERT_NO_FATAL_FAILURE(begin());
  ASSERT_NO_FATAL_FAILURE(logInNeedingAPhone("keys@example.com"));
  const auto page = topPageAs<BindPhoneController>();
  const auto card = page->bindPhoneView();
  const CGRect resting = card->frame();
  const auto lifted = CGAffineTransform::translation(0, -UIKeyboard::kHeight / 2);

  ASSERT_NO_FATAL_FAILURE(type("phoneField", "139"));
  EXPECT_EQ(card->transform, lifted);
  ASSERT_NO_FATAL_FAILURE(type("codeField", "1"));  // the focus moves, the keyboard stays
  EXPECT_EQ(card->transform, lifted);
  EXPECT_EQ(card->frame(), resting);  // moved by its transform, not by its frame
  page->touchesBegan();
  EXPECT_FALSE(UIKeyboard::isVisible());
  EXPECT_TRUE(card->transform.isIdentity());

  // A notice that carries no keyboard frame moves nothing.
  VeskPlatform::NotificationCenter::defaultCenter().post(UIKeyboard::willShowNotification);
  EXPECT_TRUE(card->transform.isIdentity());
  advance(1);
  EXPECT_TRUE(card->transform.isIdentity());
}

TEST_F(BindPhoneScreen, TheCardShowsItsTextsAndItsExplanationLinksOnlyToTheAccountPortal) {
  ASSERT_NO_FATAL_FAILURE(begin());
  ASSERT_NO_FATAL_FAILURE(logInNeedingAPhone("reader@example.com"));
  for (const char* text : {"VARLOSK通行证", "安全验证", "返回账号登录", "获取验证码", "提交信息"}) {
    EXPECT_TRUE(showsText(text)) << text << "\n" << outline();
  }
  const auto card = topPageAs<BindPhoneController>()->bindPhoneView();
  EXPECT_EQ(card->topTipLabel()->text(),
            "尊敬的\n为了保证您的账号安全以及账号权益，现在需要对您的账号进行单次的安全验证，请"
            "填写绑定手机号码及验证码完成验证。");
  EXPECT_EQ(card->phoneField()->placeholder(), std::optional<std::string>("请输入手机号"));
  EXPECT_EQ(card->codeField()->placeholder(), std::optional<std::string>("请输入验证码"));
  // No close button, version label or agreement line.
  for (const char* absent : {"closeBtn", "agreementView", "5.2.0"}) {
    EXPECT_FALSE(showsText(absent)) << absent;
  }

  const std::string explanation =
      "说明：\n1.您所验证的手机号码将视为绑定手机号码；\n2.您可以使用用户名及手机号码前往 Dorq网 "
      "进行信息补充及修改个人信息；\n3.您随时可以通过联系官方客服注销您的账号；\n4."
      "官方不会将您的手机号码泄露给第三方。";
  const auto text = card->linkView()->textPack()->attributedText();
  EXPECT_EQ(text.string, explanation);
  ASSERT_EQ(text.links.size(), 1u);
  EXPECT_EQ(text.links[0].location, explanation.find("Dorq网"));
  EXPECT_EQ(text.links[0].url, accountLogoffAddress());
  VeskPlatform::UIApplicationTesting::reset();
  EXPECT_TRUE(card->linkView()->textPack()->tapLink("Dorq网"));
  EXPECT_EQ(VeskPlatform::UIApplication::shared().openedURLs(), Strings{accountLogoffAddress()});
}

TEST_F(BindPhoneScreen, TheRowsFollowTheNoticeInBothOrientations) {
  ASSERT_NO_FATAL_FAILURE(begin());
  for (const char* orientation : {"1", "0"}) {
    SCOPED_TRACE(orientation);
    auto config = std::make_shared<ConfigModel>(*configModel());
    config->sdk_orientation = orientation;
    setConfigModel(config);
    const auto page = std::make_shared<BindPhoneController>();
    page->view()->layoutIfNeeded();
    const auto card = page->bindPhoneView();
    EXPECT_TRUE(page->view()->layoutWarnings().empty());
    EXPECT_EQ(card->frame().size(),
              (VeskPlatform::CGSize{double(page->kSDKViewWidth), double(page->kSDKViewHeight)}));
    const double width = card->contentView()->frame().width;
    const CGRect tip = card->topTipLabel()->frame();
    EXPECT_EQ(tip.y, card->subTitleLabel()->frame().maxY());
    EXPECT_EQ(tip.width, width);
    EXPECT_GE(tip.height, 3 * VeskPlatform::UIFont::systemFont(10).lineHeight());  // wrapped
    const struct {
      std::shared_ptr<VeskPlatform::UIView> view;
      double top, height;
    } column[] = {
        {card->phoneField(), tip.maxY() + 10, 35},
        {card->codeField(), tip.maxY() + 55, 35},
        {card->linkView(), tip.maxY() + 90, 83},
        {card->submitBtn(), tip.maxY() + 173, 35},
    };
    for (const auto& row : column) {
      EXPECT_EQ(row.view->frame(), (CGRect{0, row.top, width, row.height})) << row.view->typeName();
    }
    // The button stays on the card. (Measured in the font drawn, the wrapped notice can take the
    // rows a few points past the content view's bottom inset in landscape: the rows follow the
    // notice, whatever its height.)
    EXPECT_LE(card->contentView()->frame().y + card->submitBtn()->frame().maxY(),
              card->frame().height);
  }
}

}  // namespace
