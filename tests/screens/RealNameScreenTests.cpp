// The real-name page against the server emulator in its three modes: verification of a player who
// has just logged in, registration of an account handed over by the page before, and registration
// of a number the carrier's one-click login found without account. The checks in their order,
// the consent and its page source, the server's refusals, a registration opened without its
// input, the back button, the texts, links and layout.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/Controller/OneClickLoginController.h"
#include "China/Controller/RealNameController.h"
#include "China/View/Base/AgreementText.h"
#include "VeskAPI/ConfigModel.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIApplicationTesting.h"
#include "platform/uikit/UIKeyboard.h"
#include "screens/RegistScreenSupport.h"

using namespace VeskAPI;
using nlohmann::json;
using VeskPlatform::CGAffineTransform;
using VeskPlatform::CGRect;
using VeskPlatform::UIKeyboard;
using VeskTesting::passportRequests;

namespace {

using Strings = std::vector<std::string>;

// Compared in full with the toast a submit shows when the agreement box is unticked and the prompt
// is switched off, so a change of wording on the page has to be repeated here.
constexpr const char* kConsentToast = "请认真阅读【用户使用协议和隐私政策】后勾选";
const std::string kName = "李四";
// A well-formed number: its first 17 digits give the weighted sum 167, which leaves 2 modulo 11,
// and the remainder 2 is written as the check character X. The submit checks it before sending, so
// a changed digit would stop the tests that expect a request.
const std::string kIdCard = "11010519491231002X";

// Offers two ways to a page on screen: logInNeedingRealName() for the verification mode, with the
// page alone on the stack, and showAfterAPage() for modes set by hand, with a page underneath.
// Both helpers hand over a drained main queue.
class RealNameScreen : public VeskTesting::RegistScreenTest {
 protected:
  // Logs in by token a player who must pass the real-name check; the account service then shows
  // the real-name page, and the round starts afresh.
  void logInNeedingRealName(const std::string& phone) {
    // Passport ID and phone are the same string, so a test can compare the passportId of a request
    // with the phone it passed in. The account has to be in the emulator before tokenFor() is
    // asked for its token.
    VeskEmulator::PassportAccount account;
    account.passportId = account.phone = phone;
    account.requireIdCard = true;
    emulator.addAccount(account);
    user()->setToken(emulator.tokenFor(phone).value_or(""));
    accounts().tokenLogin(user());
    // A fatal assertion in a helper ends the helper but not the test, which is why the callers
    // wrap this method in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(runUntil([&] { return topPageAs<RealNameController>() != nullptr; }));
    VeskPlatform::MainQueue::shared().drain();
    ASSERT_EQ(pages(*root), Strings{"RealNameController"});
    // Drops the toasts and steps of the login itself, so stepsOfRound() begins with what the test
    // does on the page.
    markRound();
  }
  // Shows a real-name page set up by `setUp` above a page standing for the one before it.
  std::shared_ptr<RealNameController> showAfterAPage(
      const std::function<void(RealNameController&)>& setUp) {
    // Gives the back button a page to pop to. Without it the real-name page would be alone on the
    // stack, where back behaves differently.
    VeskViewController::present(std::make_shared<BaseController>());
    auto page = std::make_shared<RealNameController>();
    // Runs before the page is presented, so the mode flags are in place by the time the page is
    // shown.
    setUp(*page);
    VeskViewController::present(page);
    VeskPlatform::MainQueue::shared().drain();
    return page;
  }
  // Goes through retype(), which empties each field first, so it also works on fields that already
  // hold text.
  void fillIn(const std::string& name, const std::string& idCard) {
    retype("nameField", name);
    retype("cardField", idCard);
  }
  // Needs the real-name page on top, as the result of topPageAs() is dereferenced unchecked. Once
  // the auto-login banner is open, the page has to be fetched from the navigation stack instead.
  std::shared_ptr<RealNameView> card() const {
    return topPageAs<RealNameController>()->realNameView();
  }
};

// isAccountRegist is false after a login, and that makes the submit send verifyCardId instead of
// register. The game hears nothing until the banner's time is up, so the test checks an empty
// timeline first and the reports afterwards.
TEST_F(RealNameScreen, AVerificationAfterALoginSendsTheIdentityOfThePlayerAndEndsAtTheBanner) {
  const std::string phone = "13800138101";
  ASSERT_NO_FATAL_FAILURE(logInNeedingRealName(phone));
  const auto page = topPageAs<RealNameController>();
  EXPECT_FALSE(page->isAccountRegist);
  fillIn(kName, kIdCard);
  tap("agreeBtn");
  // The banner is the last visible result of a successful submit. Waiting for it means the
  // request, the toast and the steps are all there when the checks below read them.
  tapUntil("submitBtn", [&] { return autoLoginShown(); });

  const auto verifications = passportRequests(emulator, "verifyCardId");
  ASSERT_EQ(verifications.size(), 1u);
  EXPECT_EQ(verifications[0].value("cardId", ""), kIdCard);
  EXPECT_EQ(verifications[0].value("passportId", ""), phone);
  EXPECT_EQ(verifications[0].value("name", ""), kName);
  EXPECT_TRUE(passportRequests(emulator, "register").empty());
  EXPECT_EQ(pages(*root), (Strings{"RealNameController", "AutoLoginController"}));
  EXPECT_EQ(toasts(), Strings{"实名认证成功"});
  // The success step comes after the page switch, because it is tracked once the banner has been
  // opened. The order in this list is part of the check.
  EXPECT_EQ(stepsOfRound(), (Strings{"1156 tq_authentication_submit", "1179 tq_switch_page_open",
                                     "1152 tq_authentication_submit_success"}));
  EXPECT_TRUE(timeline.empty());

  ASSERT_NO_FATAL_FAILURE(finishAtTheBanner());
  // The callback comes before the event, and the event is the login one: a verification must not
  // be reported as a registration.
  EXPECT_EQ(timeline, (Strings{"loginSuccess", "LoginSuccessfulEvent Phone " + phone}));
  // Read from the emulator's account, so this proves that the server stored the identity and not
  // just that the page sent it.
  EXPECT_EQ(emulator.account(phone)->idCardNo, kIdCard);
  EXPECT_EQ(emulator.account(phone)->realName, kName);
  // The identity number is personal data and must not turn up in the log, even after a successful
  // round.
  expectNotLogged({kIdCard});
}

// A refusal is a reply with an error code, while a failure is a connection closed without a reply.
// Both keep the page, but the refusal shows the server's message and tracks a fail step, whereas
// the failure shows the network toast and tracks nothing beyond the submit.
TEST_F(RealNameScreen, ARefusedOrFailedVerificationKeepsThePageForAnotherTry) {
  ASSERT_NO_FATAL_FAILURE(logInNeedingRealName("13800138102"));
  VeskEmulator::Fault refused;
  refused.serverCode = "0";
  VeskEmulator::Fault unavailable;
  unavailable.closeConnection = true;
  const struct {
    const char* name;
    VeskEmulator::Fault fault;
    Strings toasts;
    Strings steps;
    const char* logLine;
    const char* logged;
  } cases[] = {
      {"refused",
       refused,
       {"injected failure"},
       {"1156 tq_authentication_submit", "1153 tq_authentication_submit_fail"},
       "实名认证失败 step1",
       "code=0 message=injected failure"},
      {"failed",
       unavailable,
       {"网络错误"},
       {"1156 tq_authentication_submit"},
       "实名认证失败 step2",
       "level=error"},
  };
  // Filled in and ticked once for both cases. The second submit therefore also shows that the
  // first failure left the fields and the box as they were.
  fillIn(kName, kIdCard);
  tap("agreeBtn");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    markRound();
    emulator.injectFault("/passport/v3/verifyCardId", c.fault);
    // The log keeps the lines of earlier rounds, so the wait compares against a count taken before
    // the tap instead of looking for a first line.
    const auto linesBefore = logs->containing(c.logLine).size();
    tapUntil("submitBtn", [&] { return logs->containing(c.logLine).size() > linesBefore; });
    EXPECT_EQ(toasts(), c.toasts);
    EXPECT_EQ(stepsOfRound(), c.steps);
    const auto line = logs->containing(c.logLine).back();
    EXPECT_NE(line.find(c.logged), std::string::npos) << line;
    EXPECT_EQ(pages(*root), Strings{"RealNameController"});
    EXPECT_TRUE(timeline.empty());
  }
  // markRound() moves the mark but keeps the recorded steps, so the refusal's fail step can still
  // be found after the second case, which added none.
  EXPECT_EQ(failOf("tq_authentication_submit_fail"),
            std::make_pair(json(0), json("injected failure")));
  EXPECT_TRUE(emulator.account("13800138102")->idCardNo.empty());
}

TEST_F(RealNameScreen, TheNameIsCheckedBeforeTheNumberAndAFailedCheckSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(logInNeedingRealName("13800138103"));
  // The box is ticked up front, so a refusal in the table can come from the two fields and not
  // from the consent.
  tap("agreeBtn");
  // The rows follow the order of the checks. The first has both fields wrong and expects the
  // name's message, which proves that the name is looked at first. The later rows with a bad
  // number have a valid name, so they get as far as the number.
  const struct {
    std::string name, idCard;
    const char* toast;
    const char* failCode;
    const char* failMessage;
  } cases[] = {
      {"", "not a number", "姓名不能为空", "login_6", "姓名为空"},  // the number waits its turn
      {"Li Si", kIdCard, "您输入的姓名有误，请重新输入", "login_7", "姓名不是中文"},
      {kName, "", "身份证号不能为空", "login_9", "身份证号为空"},
      {kName, "11010519491231002Y", "您输入的身份证号有误，请重新输入", "login_10", "身份证号无效"},
      {kName, "110105194902300021", "您输入的身份证号有误，请重新输入", "login_10",
       "身份证号无效"},  // no 30 February
  };
  // A baseline instead of zero, since requests made before this point also count. The comparison
  // after the loop covers all the rows at once.
  const auto sentBefore = passportRequestCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toast + std::string(" ") + c.idCard);
    markRound();
    // Set directly instead of typed, which replaces the text of the row before, also where the new
    // text is empty.
    card()->nameField()->textField()->setText(c.name);
    card()->cardField()->textField()->setText(c.idCard);
    tap("submitBtn");
    EXPECT_EQ(toasts(), Strings{c.toast});
    // A failed local check tracks the error step 1155, while a refusal by the server tracks the
    // fail step 1153. The two must not be mixed up.
    EXPECT_EQ(stepsOfRound(),
              (Strings{"1156 tq_authentication_submit", "1155 tq_authentication_submit_error"}));
    EXPECT_EQ(failOf("tq_authentication_submit_error"),
              std::make_pair(json(c.failCode), json(c.failMessage)));
  }
  EXPECT_EQ(passportRequestCount(), sentBefore);
}

// Three submits on the same page with valid fields and the box unticked: with the toast alone,
// with the toast and another source, and with the prompt. The first two send nothing, so the page
// remains usable for the third.
TEST_F(RealNameScreen, TheConsentIsAskedForWithThePageSourceOfTheMode) {
  ASSERT_NO_FATAL_FAILURE(logInNeedingRealName("13800138104"));
  fillIn(kName, kIdCard);
  const auto sentBefore = passportRequestCount();

  // Prompt switched off: only the toast; the prompt's opening is tracked as a registration's,
  // in verification mode too.
  config().enableAgreementAlert = false;
  tap("submitBtn");
  EXPECT_EQ(toasts(), Strings{kConsentToast});
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1156 tq_authentication_submit", "1061 tq_privacy_police_tip_open"}));
  EXPECT_EQ(lastStep("tq_privacy_police_tip_open").value("page_source", ""), "register");
  EXPECT_EQ(passportRequestCount(), sentBefore);

  // After a one-click login the source says so.
  markRound();
  // Changed on the page already shown. The new source in the next step proves that the flag is
  // read at each submit and not once when the page is built.
  topPageAs<RealNameController>()->isOneClickRegist = true;
  tap("submitBtn");
  EXPECT_EQ(lastStep("tq_privacy_police_tip_open").value("page_source", ""),
            "register_by_one_click_login");
  topPageAs<RealNameController>()->isOneClickRegist = false;

  // Prompt switched on: agreeing ticks the box and submits again.
  markRound();
  config().enableAgreementAlert = true;
  tap("submitBtn");
  EXPECT_TRUE(showsText("我已同意并确认注册")) << outline();
  // Showing the prompt sends nothing yet; the request has to wait for the agreement.
  EXPECT_EQ(passportRequestCount(), sentBefore);
  tap("我已同意并确认注册");
  ASSERT_TRUE(runUntil([&] { return autoLoginShown(); }));
  EXPECT_EQ(passportRequests(emulator, "verifyCardId").size(), 1u);
  // The banner is on top by now, so topPageAs() would no longer find the page. It is the bottom
  // entry of the stack, as the login showed it alone.
  const auto page =
      std::dynamic_pointer_cast<RealNameController>(navigation()->viewControllers()[0]);
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->realNameView()->agreementView()->agreeBtn()->isSelected());
  // The submit step appears twice, because agreeing runs the submit again from its start instead
  // of continuing where it stopped.
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1156 tq_authentication_submit", "1061 tq_privacy_police_tip_open",
                     "1062 tq_privacy_police_tip_agree", "1156 tq_authentication_submit",
                     "1179 tq_switch_page_open", "1152 tq_authentication_submit_success"}));
}

TEST_F(RealNameScreen, AOneClickRegistrationRegistersTheCarriersNumberWithoutCodeOrPassword) {
  const std::string number = "13900139555";
  // The carrier's token of a number Passport does not know: the one-click page's routing shows
  // the real-name page registering that number (214).
  const auto oneClick = std::make_shared<OneClickLoginController>();
  VeskViewController::present(oneClick);
  VeskPlatform::MainQueue::shared().drain();
  oneClick->oneLoginRequest("unregistered-" + number);
  ASSERT_TRUE(runUntil([&] { return topPageAs<RealNameController>() != nullptr; }));
  VeskPlatform::MainQueue::shared().drain();
  EXPECT_EQ(toasts(), Strings{"number not registered"});
  const auto page = topPageAs<RealNameController>();
  EXPECT_TRUE(page->isAccountRegist);
  EXPECT_TRUE(page->isOneClickRegist);
  ASSERT_TRUE(page->para.has_value());
  EXPECT_EQ(page->para->account, number);
  // Forgets the toast about the unknown number, so the check after the submit sees the toast of
  // the registration alone.
  markRound();

  fillIn(kName, kIdCard);
  tap("agreeBtn");
  tapUntil("submitBtn", [&] { return autoLoginShown(); });
  // Both modes share the submit button; with isAccountRegist set it sends register, and no
  // verifyCardId follows.
  const json registered = passportRequests(emulator, "register").back();
  EXPECT_EQ(registered.value("phone", ""), number);
  EXPECT_EQ(registered.value("phoneCountryCode", ""), "CN");
  EXPECT_EQ(registered.value("realName", ""), kName);
  EXPECT_EQ(registered.value("idCardNo", ""), kIdCard);
  // contains() tests for the key itself. Reading with value() and an empty default would not tell
  // a missing member from one sent empty.
  for (const char* absent : {"code", "password", "email", "bindPhone"}) {
    EXPECT_FALSE(registered.contains(absent)) << absent;
  }
  EXPECT_TRUE(passportRequests(emulator, "verifyCardId").empty());
  EXPECT_EQ(toasts(), Strings{"实名认证成功"});
  // The round starts with the real-name page's submit step but ends with the registration's
  // success step 1132, where a verification would end with 1152.
  EXPECT_EQ(stepsOfRound(), (Strings{"1156 tq_authentication_submit", "1179 tq_switch_page_open",
                                     "1132 tq_register_do_register_success"}));

  ASSERT_NO_FATAL_FAILURE(finishAtTheBanner());
  // The game gets the same loginSuccess as after a login. The event is what tells the modules that
  // this was a registration.
  EXPECT_EQ(timeline, (Strings{"loginSuccess", "RegistSuccessfulEvent Phone " + number}));
  EXPECT_EQ(emulator.account(number)->idCardNo, kIdCard);
  EXPECT_EQ(user()->passportID(), number);
}

TEST_F(RealNameScreen, ARegistrationPageWithoutItsCarriedInputReportsTheFailure) {
  // Runs with both values of the one-click flag, since para is left unset in each round and
  // neither kind of registration can do without it.
  for (const bool oneClick : {false, true}) {
    SCOPED_TRACE(oneClick);
    freshRound();
    showAfterAPage([&](RealNameController& page) {
      page.isAccountRegist = true;
      page.isOneClickRegist = oneClick;
    });
    markRound();
    fillIn(kName, kIdCard);
    tap("agreeBtn");
    const auto sentBefore = passportRequestCount();
    tap("submitBtn");
    // Nothing is expected to arrive that could be waited for, so the page is left to settle before
    // the request count is compared.
    settle();
    EXPECT_EQ(toasts(), Strings{"注册信息已失效，请重新注册"});
    EXPECT_EQ(stepsOfRound(),
              (Strings{"1156 tq_authentication_submit", "1133 tq_register_do_register_fail"}));
    // The player's toast and the tracked message differ in wording. The fail code, the first half
    // of the pair, is not compared here.
    EXPECT_EQ(failOf("tq_register_do_register_fail").second, json("注册信息缺失"));
    EXPECT_EQ(passportRequestCount(), sentBefore);
    EXPECT_EQ(pages(*root), (Strings{"BaseController", "RealNameController"}));
    EXPECT_TRUE(timeline.empty());
  }
  EXPECT_FALSE(logs->containing("实名注册失败, 缺少注册信息").empty());
}

// With a page underneath, back is a plain pop. After a login the page stands alone, so back has to
// put a new login page in its place.
TEST_F(RealNameScreen, BackPopsAPushedPageAndReplacesALonePageByTheLoginPage) {
  showAfterAPage([](RealNameController&) {});
  markRound();
  tap("返回账号登录");
  EXPECT_EQ(pages(*root), Strings{"BaseController"});
  EXPECT_EQ(stepsOfRound(), Strings{"1154 tq_authentication_submit_cancel"});

  freshRound();
  ASSERT_NO_FATAL_FAILURE(logInNeedingRealName("13800138105"));
  // A weak pointer, so the test itself does not keep the old navigation stack alive. Its expiry
  // below proves that the replaced stack was released and not just hidden.
  const std::weak_ptr<VeskPlatform::UIViewController> oldStack = root->childViewControllers()[0];
  tap("返回账号登录");
  EXPECT_EQ(pages(*root), Strings{"LoginNaviController"});
  EXPECT_TRUE(oldStack.expired());
  EXPECT_EQ(root->childViewControllers().size(), 1u);
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1154 tq_authentication_submit_cancel", "1116 tq_login_show_sms_tab"}));
  EXPECT_TRUE(timeline.empty());  // no callback: the player logs in anew
}

TEST_F(RealNameScreen, TheCardShowsTheNoticeThePolicyLinksAndItsRowsInBothOrientations) {
  config().service_agreement = "https://terms.example.com/service";
  config().privacy_policy = "javascript:alert(1)";  // not a web address: no link
  for (const char* orientation : {"1", "0"}) {
    SCOPED_TRACE(orientation);
    config().sdk_orientation = orientation;
    const auto page = std::make_shared<RealNameController>();
    // The page is built but not presented, so the layout has to be run by hand before frames are
    // read.
    page->view()->layoutIfNeeded();
    const auto card = page->realNameView();
    EXPECT_TRUE(page->view()->layoutWarnings().empty());
    EXPECT_EQ(card->frame().size(),
              (VeskPlatform::CGSize{double(page->kSDKViewWidth), double(page->kSDKViewHeight)}));
    EXPECT_EQ(card->subTitleLabel()->text(), "实名认证");
    EXPECT_EQ(card->rightBtn()->currentTitle(), "返回账号登录");
    EXPECT_EQ(card->submitBtn()->currentTitle(), "提交认证");
    EXPECT_EQ(card->closeBtn()->superview(), nullptr);  // no way out but back and submit
    EXPECT_EQ(card->nameField()->placeholder(), std::optional<std::string>("请输入身份证姓名"));
    EXPECT_EQ(card->cardField()->placeholder(), std::optional<std::string>("请输入身份证号"));
    const double width = card->contentView()->frame().width;
    const double top = card->subTitleLabel()->frame().maxY();
    // Tops are offsets from the lower edge of the subtitle. The name row runs from 55 to 90 and
    // the number row starts at 100, a gap of 10; the links run from 140 to 170 and the button
    // starts at 180. A changed height moves the rows after it.
    const struct {
      std::shared_ptr<VeskPlatform::UIView> view;
      double top, height;
    } column[] = {
        {card->tipLink(), top, 55},         {card->nameField(), top + 55, 35},
        {card->cardField(), top + 100, 35}, {card->tip2Link(), top + 140, 30},
        {card->submitBtn(), top + 180, 35},
    };
    for (const auto& row : column) {
      EXPECT_EQ(row.view->frame(), (CGRect{0, row.top, width, row.height})) << row.view->typeName();
    }
  }

  const auto page = std::make_shared<RealNameController>();
  const auto card = page->realNameView();
  const std::string notice = "<<关于防止未成年沉迷网络游戏的通知>>";
  const auto tip = card->tipLink()->textPack()->attributedText();
  EXPECT_EQ(tip.string, "依照 " + notice +
                            " 要求网络游戏用户需进行实名认证请先进行实名认证在进入游戏。为确保您的"
                            "身份真实性向您提供更好的安全保证您可以向我们提供真实姓名身份证号以完成"
                            "实名认证。");
  ASSERT_EQ(tip.links.size(), 1u);
  // Locations are byte offsets into the string. The two characters and the space before the notice
  // take 3 + 3 + 1 bytes in UTF-8, so the link starts at 7.
  EXPECT_EQ(tip.links[0].location, tip.string.find(notice));
  // rfind() with position 0 can match at the very start and nowhere else, so this checks the
  // prefix.
  EXPECT_EQ(tip.links[0].url.rfind("http://", 0), 0u) << tip.links[0].url;

  const std::string policies =
      "其他相关政策说明 "
      "《VARLOSK网络服务使用协议》、《VARLOSK在线隐私权政策》、《儿童隐私保护指引》";
  const auto lines = card->tip2Link()->textPack()->attributedText();
  EXPECT_EQ(lines.string, policies);
  // Only the service agreement has a web address; the others stay plain text.
  ASSERT_EQ(lines.links.size(), 1u);
  // Eight characters of three bytes and a space come first, which puts this link at byte 25.
  EXPECT_EQ(lines.links[0].location, policies.find("《VARLOSK网络服务使用协议》"));
  EXPECT_EQ(lines.links[0].url, "https://terms.example.com/service");
  // Clears the list of opened addresses, so the comparison below sees just the one tap that finds
  // a link.
  VeskPlatform::UIApplicationTesting::reset();
  EXPECT_TRUE(card->tip2Link()->textPack()->tapLink("《VARLOSK网络服务使用协议》"));
  EXPECT_FALSE(card->tip2Link()->textPack()->tapLink("《VARLOSK在线隐私权政策》"));
  EXPECT_FALSE(card->tip2Link()->textPack()->tapLink("《儿童隐私保护指引》"));
  EXPECT_EQ(VeskPlatform::UIApplication::shared().openedURLs(),
            Strings{"https://terms.example.com/service"});

  // Without configured addresses the help site's pages are linked.
  config().service_agreement.reset();
  config().privacy_policy.reset();
  // An address that is not set falls back to the default, unlike the unusable one above, which
  // gives no link. The controller is a temporary and is gone after this statement; the returned
  // pointer keeps the view alive.
  const auto defaults = std::make_shared<RealNameController>()->realNameView();
  const auto links = defaults->tip2Link()->textPack()->attributedText().links;
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].url, serviceAgreementAddress());
  EXPECT_EQ(links[1].url, privacyPolicyAddress());
}

TEST_F(RealNameScreen, TheCardRisesByHalfTheKeyboardWhileItIsUp) {
  ASSERT_NO_FATAL_FAILURE(logInNeedingRealName("13800138106"));
  const auto page = topPageAs<RealNameController>();
  const auto view = page->realNameView();
  ASSERT_NO_FATAL_FAILURE(type("nameField", "李"));
  // Negative y is up. Typing into the field brings up the keyboard, and a touch on the page
  // outside the fields sends the card back to its place.
  EXPECT_EQ(view->transform, CGAffineTransform::translation(0, -UIKeyboard::kHeight / 2));
  page->touchesBegan();
  EXPECT_TRUE(view->transform.isIdentity());
}

}  // namespace
