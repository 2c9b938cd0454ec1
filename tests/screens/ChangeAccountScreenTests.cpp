// The account-switching page against the server emulator, reached from the auto-login banner: the
// remembered accounts in the drop-down list, picking and deleting them, the checks before a login,
// the token login of the pick with the page that follows it, and the way back to the login page.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/Controller/AutoLoginController.h"
#include "China/Controller/ChangeAccountController.h"
#include "VeskAPI/UtilKeychain.h"
#include "screens/ScreenTestSupport.h"

using namespace VeskAPI;
using nlohmann::json;
using VeskPlatform::CGRect;
using VeskPlatform::UIButton;

namespace {

// The whole text is compared with the toast, so it has to match the page's wording character for
// character.
const char* const kAgreementToast = "请认真阅读【用户使用协议和隐私政策】后勾选";

// Each test runs begin(), then remember() to set the history, then openPage(). The order matters:
// the page shows the history it finds on opening, and openPage() needs the account that begin()
// adds to the emulator. Emulator requests keep adding up from one openPage() to the next, while
// steps are read from stepMark onwards.
class ChangeAccountScreen : public VeskTesting::ChinaScreenTest {
 protected:
  // Starts the SDK with a signed-in player whose banner can be shown.
  void begin() {
    // A fatal failure inside the base begin() returns from that function alone; the macro also
    // stops this one, so no account is added to a half-started round.
    ASSERT_NO_FATAL_FAILURE(ChinaScreenTest::begin());
    addPlayer(kPlayer);
  }
  // This player opens the banner and is in none of the remembered lists, so a row or login of a
  // picked account cannot be confused with the player's own.
  static constexpr const char* kPlayer = "13800138010";

  // An id without '@' also becomes the account's phone number, even one such as "player_one"; an
  // e-mail id leaves the phone unset.
  void addPlayer(const std::string& passportId) {
    VeskEmulator::PassportAccount account;
    account.passportId = passportId;
    if (passportId.find('@') == std::string::npos) account.phone = passportId;
    emulator.addAccount(account);
  }
  // Replaces the remembered accounts by these (the first newest), each with a token the server
  // knows, or `token` when given.
  void remember(const Strings& passportIds, const std::optional<std::string>& token = {}) {
    while (!accounts().historyUserArr().empty()) accounts().removeHistoryUser(0);
    // The history puts the latest addition first, so the list is walked backwards: for {A, B}, B
    // is added before A and the history reads A, B.
    for (auto it = passportIds.rbegin(); it != passportIds.rend(); ++it) {
      // The account must exist in the emulator before tokenFor() is asked for its token two steps
      // below.
      addPlayer(*it);
      auto entry = std::make_shared<CHUserModel>();
      entry->setPassportID(*it);
      // A given token wins even if the server does not know it, which is how the stale-token case
      // is made. Without one, an account that has no token gets an empty string.
      entry->setToken(token.value_or(emulator.tokenFor(*it).value_or("")));
      accounts().addHistoryUser(entry);
    }
  }
  // Reads the list in memory; storedHistory() reads the keychain, and comparing the two shows that
  // a change was also saved.
  static Strings history() {
    Strings out;
    for (const auto& entry : accounts().historyUserArr()) out.push_back(entry->passportID());
    return out;
  }
  // The history as stored, by passport id.
  static Strings storedHistory() {
    Strings out;
    // A missing key counts as an empty list. An entry without "passport" gives an empty string
    // rather than being skipped, so it shows up as a mismatch in the comparison.
    const auto stored = Util::keychain().getString("save_user_infos");
    for (const auto& entry : json::parse(stored.value.value_or("[]"))) {
      out.push_back(entry.value("passport", ""));
    }
    return out;
  }

  // A fresh round: the player's token login shows the banner, whose switch button opens the page.
  std::shared_ptr<ChangeAccountController> openPage() {
    // The round is reset first, then the token is set, because tokenLogin() works on the user it
    // is handed. Each call therefore costs one loginByToken request, which the tests count through
    // tokenLogins().
    freshRound();
    user()->setToken(emulator.tokenFor(kPlayer).value_or(""));
    accounts().tokenLogin(user());
    // ASSERT macros need a void function, so failures here are recorded with EXPECT and the
    // function goes on. A page that did not open comes back as null, and callers check for that
    // before using it.
    EXPECT_TRUE(runUntil([&] { return topPageAs<AutoLoginController>() != nullptr; }));
    tap("btnChange");
    auto page = topPageAs<ChangeAccountController>();
    EXPECT_NE(page, nullptr);
    // The mark is moved past the steps of the banner and the switch button, so stepsOfRound()
    // starts with what the test does on the page.
    stepMark = steps().size();
    return page;
  }
  // Looks at the direct subviews of the row's content view and takes the first button. Null means
  // that the row has no cell or the cell has no such button.
  static std::shared_ptr<UIButton> deleteButton(ChangeAccountController& page, std::size_t row) {
    const auto cell = page.listView()->tableview()->cellForRow(row);
    if (!cell) return nullptr;
    for (const auto& view : cell->contentView()->subviews())
      if (auto button = std::dynamic_pointer_cast<UIButton>(view)) return button;
    return nullptr;
  }
  // Reads the texts from the table's cells instead of the history, so a table that was not
  // reloaded after a deletion would differ from history(). Each row must have a cell, as the
  // result is used without a null check.
  static Strings rows(ChangeAccountController& page) {
    Strings out;
    const auto& table = *page.listView()->tableview();
    for (std::size_t row = 0; row < table.numberOfRows(); ++row)
      out.push_back(table.cellForRow(row)->textLabel()->text());
    return out;
  }
  static std::string fieldText(ChangeAccountController& page) {
    return page.selectField()->textField()->text();
  }
  // Counts from the start of the test and includes the player's own login for each opened page, so
  // one page and one pick give 2.
  std::size_t tokenLogins() const { return emulator.requests("/passport/v3/loginByToken").size(); }
};

TEST_F(ChangeAccountScreen, TheListOffersTheRememberedAccountsAndARowIsPicked) {
  ASSERT_NO_FATAL_FAILURE(begin());
  remember({"13800138011", "13800138012", "a.player@example.com"});
  const auto page = openPage();
  ASSERT_NE(page, nullptr);

  // The card with its texts; the field only shows picks; the list is closed.
  for (const char* text : {"切换账号", "请选择需要登录的账号", "登录", "返回账号登录"}) {
    EXPECT_TRUE(showsText(text)) << text;
  }
  EXPECT_FALSE(page->selectField()->textField()->userInteractionEnabled);
  EXPECT_TRUE(page->listView()->hidden);
  // The list holds this account already, but text in a hidden view does not count as shown.
  EXPECT_FALSE(showsText("13800138011"));
  const auto card = page->sdkView();
  // Frames are settled by layout, so it is forced before they are read, here and after each change
  // to the list.
  page->view()->layoutIfNeeded();
  EXPECT_EQ(card->frame().size(), (VeskPlatform::CGSize{340, 450}));  // the served portrait card
  // The field starts where the subtitle ends and spans the content width.
  EXPECT_EQ(page->selectField()->frame(), (CGRect{0, card->subTitleLabel()->frame().maxY(),
                                                  card->contentView()->frame().width, 35}));
  // The login button ends 20 points above the agreement line.
  EXPECT_EQ(page->loginBtn()->frame().maxY(), card->agreementView()->frame().minY() - 20);
  EXPECT_EQ(page->loginBtn()->frame().width, card->contentView()->frame().width);

  // The arrow opens the list under the field, one 35-point row per account, newest first.
  tap("historyBtn");
  page->view()->layoutIfNeeded();
  EXPECT_FALSE(page->listView()->hidden);
  EXPECT_TRUE(page->selectField()->rightBtn()->isSelected());
  // The list starts at the field's lower edge and is as wide as the field; three accounts at 35
  // points each make 105.
  EXPECT_EQ(page->listView()->frame(), (CGRect{0, page->selectField()->frame().maxY(),
                                               page->selectField()->frame().width, 105}));
  EXPECT_EQ(rows(*page), (Strings{"13800138011", "13800138012", "a.player@example.com"}));
  EXPECT_TRUE(showsText("13800138012"));

  // A row fills the field and closes the list.
  ASSERT_TRUE(page->listView()->tableview()->selectRow(1));
  EXPECT_EQ(fieldText(*page), "13800138012");
  ASSERT_NE(page->selectUser(), nullptr);
  EXPECT_EQ(page->selectUser()->passportID(), "13800138012");
  EXPECT_TRUE(page->listView()->hidden);
  EXPECT_FALSE(page->selectField()->rightBtn()->isSelected());
  // The arrow was tapped once, yet 1176 appears twice: once for opening the list, and again after
  // 1177, when the pick closes it.
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1176 tq_user_do_chose_history", "1177 tq_user_do_chose_one_history",
                     "1176 tq_user_do_chose_history"}));
  EXPECT_EQ(tokenLogins(), 1u);  // the player's own, before the page
  EXPECT_TRUE(delegate->calls().empty());
}

TEST_F(ChangeAccountScreen, DeletingRowsKeepsThePickAndTheListHeightUntilTheArrowIsTapped) {
  ASSERT_NO_FATAL_FAILURE(begin());
  remember({"13800138011", "13800138012", "13800138013"});
  // Taken before the deletion, since afterwards the history no longer has the entry to read it
  // from. Index 1 is 13800138012, the row picked below.
  const std::string pickedToken = accounts().historyUserArr()[1]->token();
  const auto page = openPage();
  ASSERT_NE(page, nullptr);
  tap("historyBtn");
  ASSERT_TRUE(page->listView()->tableview()->selectRow(1));
  // The pick closed the list, so it is opened again to reach the delete buttons.
  tap("historyBtn");

  // The picked account's delete button: gone from the list and from storage at once.
  const auto button = deleteButton(*page, 1);
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->tap());
  EXPECT_EQ(history(), (Strings{"13800138011", "13800138013"}));
  EXPECT_EQ(storedHistory(), history());
  EXPECT_EQ(rows(*page), history());
  page->view()->layoutIfNeeded();
  // Two rows would need 70 points, but the height stays at the 105 set when the list was opened
  // with three.
  EXPECT_EQ(page->listView()->frame().height, 105);
  EXPECT_EQ(fieldText(*page), "13800138012");
  // The page keeps its pick although the account has left the history.
  EXPECT_EQ(page->selectUser()->passportID(), "13800138012");

  // Rows past the history (a stale list) change nothing and track nothing.
  const auto before = stepsOfRound();
  // Index 2 was the third account before the deletion; with two entries left, the last valid index
  // is 1.
  page->deleteOneAtIndexWithIndex(2);
  page->didSelectRowAtIndexWithIndex(2);
  EXPECT_EQ(history(), (Strings{"13800138011", "13800138013"}));
  EXPECT_EQ(storedHistory(), history());
  EXPECT_EQ(page->selectUser()->passportID(), "13800138012");
  EXPECT_EQ(stepsOfRound(), before);

  // The arrow sizes the list afresh.
  tap("historyBtn");
  tap("historyBtn");
  page->view()->layoutIfNeeded();
  EXPECT_EQ(page->listView()->frame().height, 70);

  // The deleted pick still logs in with its token.
  ASSERT_TRUE(page->sdkView()->agreementView()->agreeBtn()->tap());
  tap("loginBtn");
  // The first request was the player's own for the banner, the second is the pick's.
  ASSERT_TRUE(runUntil([&] { return tokenLogins() == 2; }));
  EXPECT_EQ(emulator.requests("/passport/v3/loginByToken").back().params.value("token", ""),
            pickedToken);
  // The third page arrives with the reply, so waiting for it shows that the login was accepted and
  // not merely sent.
  ASSERT_TRUE(runUntil([&] { return pages(*root).size() == 3; }));
}

// The cases share one emulator and one history, so each begins by replacing the list and opening a
// new page. Their order follows the checks: a pick, then its format, then the agreement.
TEST_F(ChangeAccountScreen, TheLoginButtonChecksThePickAndTheAgreementFirst) {
  ASSERT_NO_FATAL_FAILURE(begin());
  // Requests add up over the cases, so the expected count grows by one with each banner: the third
  // case expects 3.
  std::size_t bannerLogins = 0;
  const struct {
    const char* name;
    Strings history;
    bool pick;
    bool agree;
    std::string toast;
    Strings steps;  // after "1178 tq_user_do_login"
    // Empty when no failure step is expected, as for the agreement, which is toasted but not
    // tracked as an error.
    std::string failCode, failMessage;
  } cases[] = {
      {"no remembered account",
       {},
       false,
       true,
       "账号不能为空",
       {"1115 tq_login_do_login_error"},
       "login_12",
       "未输入账号"},
      {"nothing picked",
       {"13800138011"},
       false,
       true,
       "账号不能为空",
       {"1115 tq_login_do_login_error"},
       "login_12",
       "未输入账号"},
      {"not a phone number",
       {"player_one"},
       true,
       true,
       "您输入的手机号码有误",
       {"1115 tq_login_do_login_error"},
       "login_5",
       "获取验证码手机格式错误"},
      {"not an e-mail address",
       {"player@mail"},
       true,
       true,
       "您输入的邮箱地址有误",
       {"1115 tq_login_do_login_error"},
       "login_20",
       "邮箱格式不正确"},
      {"agreement not ticked", {"13800138011"}, true, false, kAgreementToast, {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A token is passed in so that the entries do not depend on the emulator's own; none of them
    // may reach the server.
    remember(c.history, std::string("token-of-") + c.name);
    const auto page = openPage();
    ASSERT_NE(page, nullptr);
    tap("historyBtn");
    page->view()->layoutIfNeeded();
    // No remembered account gives a height of 0, one gives 35.
    EXPECT_EQ(page->listView()->frame().height, 35.0 * double(c.history.size()));
    if (c.pick) {
      ASSERT_TRUE(page->listView()->tableview()->selectRow(0));
    } else {
      // Closes the list without a pick, so that the login button is tapped with the list closed in
      // both branches.
      tap("historyBtn");
    }
    if (c.agree) {
      ASSERT_TRUE(page->sdkView()->agreementView()->agreeBtn()->tap());
    }
    // Opening the list and picking are tracked too; moving the mark again leaves just the steps of
    // the login tap.
    stepMark = steps().size();

    tap("loginBtn");
    // A request that must not happen gives nothing to wait for, so a stray one is given time to
    // show up before the checks.
    settle(std::chrono::milliseconds(50));
    // Exactly one toast shows that the first failed check ends the attempt.
    EXPECT_EQ(toasts(), Strings{c.toast});
    Strings expected{"1178 tq_user_do_login"};
    expected.insert(expected.end(), c.steps.begin(), c.steps.end());
    EXPECT_EQ(stepsOfRound(), expected);
    if (!c.failCode.empty()) {
      const auto step = lastStep("tq_login_do_login_error");
      EXPECT_EQ(step["sdk_login_fail_code"], c.failCode);
      EXPECT_EQ(step["sdk_login_fail_msg"], c.failMessage);
    }
    EXPECT_EQ(tokenLogins(), ++bannerLogins);  // only the token logins that showed the banners
    EXPECT_TRUE(delegate->calls().empty());
    EXPECT_EQ(topPage(), page);
  }
}

// Both outcomes put a third page on top of the banner and the switching page: a new banner for an
// accepted token, the login page for a refused one. A refusal also reaches the game through the
// delegate; an accepted token reports nothing yet, as the new banner still has to verify.
TEST_F(ChangeAccountScreen, ThePickedTokenLogsInAndTheNextPageFollows) {
  ASSERT_NO_FATAL_FAILURE(begin());
  const struct {
    const char* name;
    std::optional<std::string> token;  // nothing: one the server knows
    Strings pages;
    Strings calls;
    Strings toasts;
    Strings steps;
  } cases[] = {
      {"known token",
       std::nullopt,
       {"AutoLoginController", "ChangeAccountController", "AutoLoginController"},
       {},
       {},
       {"1178 tq_user_do_login", "1179 tq_switch_page_open", "1112 tq_login_do_login_success"}},
      {"stale token",
       "stale-token",
       {"AutoLoginController", "ChangeAccountController", "LoginNaviController"},
       {"loginFailure "
        R"({"channel":{"code":999,"msg":""},"sdk":{"code":0,"msg":"token expired"}})"},
       {"token expired"},
       {"1178 tq_user_do_login", "1013 login_fail", "1113 tq_login_do_login_fail",
        "1116 tq_login_show_sms_tab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remember({"13800138012"}, c.token);
    // Read back from the history because the known token is made by the emulator and is not in the
    // table.
    const std::string token = accounts().historyUserArr()[0]->token();
    const auto page = openPage();
    ASSERT_NE(page, nullptr);
    tap("historyBtn");
    ASSERT_TRUE(page->listView()->tableview()->selectRow(0));
    ASSERT_TRUE(page->sdkView()->agreementView()->agreeBtn()->tap());
    stepMark = steps().size();
    tap("loginBtn");
    ASSERT_TRUE(runUntil([&] { return pages(*root).size() == 3; }));
    // Toasts, steps and delegate calls are compared as complete lists, so late ones are given time
    // to arrive.
    settle(std::chrono::milliseconds(50));

    // The last request is the pick's; the one before it belongs to the banner.
    EXPECT_EQ(emulator.requests("/passport/v3/loginByToken").back().params.value("token", ""),
              token);
    EXPECT_EQ(pages(*root), c.pages);
    EXPECT_EQ(delegate->calls(), c.calls);
    EXPECT_EQ(toasts(), c.toasts);
    EXPECT_EQ(stepsOfRound(), c.steps);
  }
}

TEST_F(ChangeAccountScreen, ASwitchedLoginEndsWithTheNewBannersVerification) {
  ASSERT_NO_FATAL_FAILURE(begin());
  remember({"13800138011", "13800138012"});
  // Weak pointers keep the test from holding the pages alive, so the checks at the end can tell
  // whether they were released.
  std::weak_ptr<ChangeAccountController> page = openPage();
  // The first banner is still at the bottom of the navigation stack, below the switching page.
  std::weak_ptr<AutoLoginController> firstBanner =
      std::dynamic_pointer_cast<AutoLoginController>(navigation()->viewControllers()[0]);
  tap("historyBtn");
  ASSERT_TRUE(page.lock()->listView()->tableview()->selectRow(1));
  ASSERT_TRUE(page.lock()->sdkView()->agreementView()->agreeBtn()->tap());
  tap("loginBtn");
  // The switching page was on top until now, so a banner on top can only be the new one.
  ASSERT_TRUE(runUntil([&] { return topPageAs<AutoLoginController>() != nullptr; }));
  EXPECT_TRUE(showsText("欢迎回来:13800138012"));

  // Lets the new banner's waiting time pass, after which it verifies the session.
  advance(3);
  ASSERT_TRUE(runUntil([&] { return !delegate->calls().empty(); }));
  settle(std::chrono::milliseconds(50));
  EXPECT_EQ(delegate->calls(), Strings{"loginSuccess"});
  EXPECT_EQ(toasts(), Strings{"登录成功"});
  EXPECT_TRUE(pages(*root).empty());
  const auto sent = emulator.requests("/account/sdk/verify-session/");
  ASSERT_EQ(sent.size(), 1u);  // the first banner never verifies
  // The session is verified with the token the user holds after the switch.
  EXPECT_EQ(sent[0].params.value("auth_token", ""), user()->token());
  EXPECT_EQ(user()->passportID(), "13800138012");
  EXPECT_FALSE(user()->cpUid().empty());
  EXPECT_EQ(history(), (Strings{"13800138011", "13800138012"}));  // a token login keeps it
  EXPECT_TRUE(page.expired());
  EXPECT_TRUE(firstBanner.expired());
}

TEST_F(ChangeAccountScreen, TheBackButtonLeadsToAFreshLoginPageAndReportsNothing) {
  ASSERT_NO_FATAL_FAILURE(begin());
  remember({"13800138011"});
  std::weak_ptr<ChangeAccountController> page = openPage();
  std::weak_ptr<AutoLoginController> banner =
      std::dynamic_pointer_cast<AutoLoginController>(navigation()->viewControllers()[0]);
  // Held weakly as well, to see that the whole navigation controller is replaced and not just
  // emptied.
  std::weak_ptr<VeskPlatform::UIViewController> firstNavigation = root->childViewControllers()[0];

  tap("返回账号登录");
  EXPECT_EQ(pages(*root), Strings{"LoginNaviController"});
  EXPECT_TRUE(firstNavigation.expired());  // a new navigation controller holds the login page
  EXPECT_TRUE(page.expired());
  EXPECT_TRUE(banner.expired());
  // Long enough for the dropped banner to verify if its timer were still running; the other test
  // needs 3 seconds for that.
  advance(60);
  EXPECT_TRUE(emulator.requests("/account/sdk/verify-session/").empty());
  EXPECT_TRUE(delegate->calls().empty());
  EXPECT_TRUE(toasts().empty());
  EXPECT_EQ(stepsOfRound(), Strings{"1116 tq_login_show_sms_tab"});  // the new login page's tab
}

}  // namespace
