// The account tab of the login page against the server emulator: the login by account and
// password with and without the captcha page, the checks that stop it, the consent asked by the
// prompt or a toast, the remembered accounts, the pages it opens, the bottom button the
// configuration chooses, its layout and the hidden password.
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/ManualClock.h"
#include "China/Controller/AccountLoginController.h"
#include "China/Controller/AgreementAlertController.h"
#include "China/Controller/LoginNaviController.h"
#include "China/View/AccountLoginView.h"
#include "China/View/Base/AgreementText.h"
#include "VeskAPI/OCTool.h"
#include "VeskAPI/UtilDevice.h"
#include "China/CHCaptchaFlow.h"
#include "VeskAPI/UtilKeychain.h"
#include "VeskAPI/WebViewController.h"
#include "platform/kits/AppleSignInKit.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIApplicationTesting.h"
#include "screens/LoginPageSupport.h"
#include "screens/WebPageSupport.h"
#include "support/listener/OwnProcess.h"

using namespace VeskAPI;
using nlohmann::json;
using VeskPlatform::CGRect;
using VeskPlatform::MainQueue;
using VeskPlatform::UIButton;
using VeskPlatform::ViewFinder;

namespace {

using Strings = std::vector<std::string>;

const std::string kPhone = "13800138020";
const std::string kPassword = "s3cret-Pass";
const std::string kConsentToast = "请认真阅读【用户使用协议和隐私政策】后勾选";

class AccountLoginScreen : public VeskTesting::LoginPageTest {
 protected:
  void SetUp() override {
    LoginPageTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(begin());
  }

  static AccountLoginView& tabView(LoginNaviController& page) {
    return *page.accountLoginVC()->loginView();
  }
  void fillIn(const std::string& account, const std::string& password) {
    ASSERT_NO_FATAL_FAILURE(type("accountField", account));
    ASSERT_NO_FATAL_FAILURE(type("passwordField", password));
  }
  // Forgets the steps so far: the round's steps start with what the test does next.
  void markSteps() { stepMark = steps().size(); }

  // The Passport requests of one endpoint (the prefix alone would also match its neighbours).
  std::vector<VeskEmulator::Emulator::Seen> sent(const std::string& word) const {
    std::vector<VeskEmulator::Emulator::Seen> out;
    for (auto& seen : emulator.requests("/passport/v3/" + word)) {
      if (seen.path == "/passport/v3/" + word) out.push_back(std::move(seen));
    }
    return out;
  }
  // The captcha page the game's controller presents once Passport asked for a test.
  std::shared_ptr<WebViewController> captchaPage() { return VeskTesting::presentedWebPage(*root); }
  static bool hasStep(const Strings& steps, const std::string& step) {
    return std::find(steps.begin(), steps.end(), step) != steps.end();
  }
  static void remember(const std::vector<std::string>& passports) {
    for (const auto& passport : passports) {
      auto entry = std::make_shared<CHUserModel>();
      entry->setPassportID(passport);
      entry->setToken("token-" + passport);
      accounts().addHistoryUser(entry);
    }
  }
  static Strings history() {
    Strings out;
    for (const auto& entry : accounts().historyUserArr()) out.push_back(entry->passportID());
    return out;
  }
  static Strings storedHistory() {
    Strings out;
    const auto stored = Util::keychain().getString("save_user_infos");
    if (!stored.ok() || !stored.value) return {"<no item>"};
    for (const auto& entry : json::parse(*stored.value)) out.push_back(entry.value("passport", ""));
    return out;
  }
  static std::shared_ptr<UIButton> deleteButton(const HistoryListView& list, std::size_t row) {
    for (const auto& view : list.tableview()->cellForRow(row)->contentView()->subviews())
      if (auto button = std::dynamic_pointer_cast<UIButton>(view)) return button;
    return nullptr;
  }
};

TEST_F(AccountLoginScreen, LogsInByAccountAndPasswordAndLeavesARefusedLoginOnThePage) {
  addAccount(kPhone, kPassword);
  user()->setIsOneClickLogin(true);
  const auto page = openAccountTab();
  ASSERT_NO_FATAL_FAILURE(fillIn(kPhone, "wrong-password"));
  ASSERT_NO_FATAL_FAILURE(tap("agreeBtn"));
  ASSERT_TRUE(page->isAgreementSelected());

  // Refused: the service's toast and failure, the page stays as it was for another try.
  ASSERT_NO_FATAL_FAILURE(tap("loginBtn"));
  ASSERT_TRUE(runUntil([&] { return !delegate->calls().empty(); }));
  MainQueue::shared().drain();
  EXPECT_EQ(toasts(), Strings{"wrong account or password"});
  EXPECT_EQ(pages(*root), Strings{"LoginNaviController"});
  EXPECT_EQ(tabView(*page).accountField()->textField()->text(), kPhone);
  EXPECT_FALSE(spinnerShown());

  // Accepted: the captcha id goes with the password's digest; the auto-login page follows and
  // the game hears nothing before its session check.
  freshRound();
  const auto again = openAccountTab();
  ASSERT_NO_FATAL_FAILURE(fillIn(kPhone, kPassword));
  ASSERT_NO_FATAL_FAILURE(tap("agreeBtn"));
  ASSERT_NO_FATAL_FAILURE(tap("loginBtn"));
  ASSERT_TRUE(runUntil([&] { return autoLoginShown(); }));
  MainQueue::shared().drain();
  EXPECT_EQ(pages(*root), (Strings{"LoginNaviController", "AutoLoginController"}));
  EXPECT_TRUE(delegate->calls().empty());
  const auto round = stepsOfRound();
  ASSERT_GE(round.size(), 3u);
  EXPECT_EQ(Strings(round.begin(), round.begin() + 3),
            (Strings{"1116 tq_login_show_sms_tab", "1117 tq_login_show_passport_id",
                     "1119 tq_login_do_login_passportid"}));
  EXPECT_FALSE(hasStep(round, "1113 tq_login_do_login_fail"));

  const auto captchas = sent("createCaptcha");
  ASSERT_EQ(captchas.size(), 2u);
  EXPECT_EQ(captchas.back().params.value("account", ""), kPhone);
  EXPECT_EQ(captchas.back().params.value("action", ""), "/v3/login");
  const auto logins = sent("login");
  ASSERT_EQ(logins.size(), 2u);
  const auto& login = logins.back().params;
  EXPECT_EQ(login.value("passportId", ""), kPhone);
  EXPECT_EQ(login.value("password", ""), OCTool::signEncode(kPassword).value_or("?"));
  EXPECT_FALSE(login.value("captchaId", "").empty());
  EXPECT_FALSE(login.contains("captchaResult"));

  EXPECT_EQ(user()->passportID(), kPhone);
  EXPECT_FALSE(user()->isOneClickLogin());
  EXPECT_EQ(history(), Strings{kPhone});
  expectNotLogged({kPassword, "wrong-password", OCTool::signEncode(kPassword).value_or("?")});
}

TEST_F(AccountLoginScreen, WithACaptchaTestTheLoginWaitsForTheSolvedTest) {
  emulator.setCaptchaRequired(true);
  addAccount(kPhone, kPassword);
  const auto page = openAccountTab();
  ASSERT_NO_FATAL_FAILURE(fillIn(kPhone, kPassword));
  ASSERT_NO_FATAL_FAILURE(tap("agreeBtn"));

  // Closed unsolved: nothing is sent, the HUD goes, the page stays.
  VeskTesting::holdPagesAt(emulator.passportUrl() + "/captcha");
  ASSERT_NO_FATAL_FAILURE(tap("loginBtn"));
  auto web = captchaPage();
  ASSERT_TRUE(web);
  EXPECT_TRUE(spinnerShown());  // while the captcha page loads
  VeskTesting::finishLoad(*web);
  VeskTesting::closePage(*web);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_FALSE(spinnerShown());
  EXPECT_TRUE(sent("login").empty());
  EXPECT_EQ(pages(*root), Strings{"LoginNaviController"});

  // Solved: the login carries the captcha's id and answer.
  ASSERT_NO_FATAL_FAILURE(tap("loginBtn"));
  web = captchaPage();
  ASSERT_TRUE(web);
  const std::string captchaId = VeskTesting::captchaIdOf(*web);
  VeskTesting::finishLoad(*web);
  VeskTesting::answerCaptcha(*web, captchaId, "K7-solved");
  ASSERT_TRUE(runUntil([&] { return autoLoginShown(); }));
  const auto logins = sent("login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].params.value("captchaId", ""), captchaId);
  EXPECT_EQ(logins[0].params.value("captchaResult", ""), "K7-solved");
  EXPECT_EQ(user()->passportID(), kPhone);
  expectNotLogged({kPassword});
}

// A captcha page that loads and never answers gives the login page back at the time-out, with the
// failure toast and nothing sent; the player's next try logs in once.
TEST_F(AccountLoginScreen, ACaptchaPageThatNeverAnswersGivesTheLoginPageBackAtTheTimeOut) {
  emulator.setCaptchaRequired(true);
  addAccount(kPhone, kPassword);
  openAccountTab();
  ASSERT_NO_FATAL_FAILURE(fillIn(kPhone, kPassword));
  ASSERT_NO_FATAL_FAILURE(tap("agreeBtn"));
  ASSERT_NO_FATAL_FAILURE(tap("loginBtn"));
  auto web = captchaPage();
  ASSERT_TRUE(web);
  VeskTesting::settlePage(*web);

  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), CHCaptchaFlow::kPageTimeout - std::chrono::milliseconds(1));
  MainQueue::shared().drain();
  EXPECT_EQ(root->presentedViewController(), web);
  EXPECT_TRUE(toasts().empty());
  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), std::chrono::milliseconds(1));
  MainQueue::shared().drain();
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(pages(*root), Strings{"LoginNaviController"});
  EXPECT_EQ(toasts(), Strings{"加载失败,请重试"});
  EXPECT_FALSE(spinnerShown());
  EXPECT_TRUE(sent("login").empty());
  EXPECT_TRUE(delegate->calls().empty());

  ASSERT_NO_FATAL_FAILURE(tap("loginBtn"));
  web = captchaPage();
  ASSERT_TRUE(web);
  VeskTesting::answerCaptcha(*web, VeskTesting::captchaIdOf(*web), "K7-solved");
  ASSERT_TRUE(runUntil([&] { return autoLoginShown(); }));
  EXPECT_EQ(sent("login").size(), 1u);
  EXPECT_EQ(toasts(), Strings{"加载失败,请重试"});
}

TEST_F(AccountLoginScreen, InputThatFailsItsCheckIsNeverSent) {
  config().enableAgreementAlert = false;
  const struct {
    const char* name;
    std::string account, password;
    bool ticked;
    std::string toast;
    Strings steps;
  } cases[] = {
      {"no account", "", kPassword, true, "账号不能为空", {"1119 tq_login_do_login_passportid"}},
      {"leading space",
       " 13800138020",
       kPassword,
       true,
       "账号包含非法字符",
       {"1119 tq_login_do_login_passportid"}},
      {"inner space",
       "138001 38020",
       kPassword,
       true,
       "账号包含非法字符",
       {"1119 tq_login_do_login_passportid"}},
      {"trailing tab",
       "13800138020\t",
       kPassword,
       true,
       "账号包含非法字符",
       {"1119 tq_login_do_login_passportid"}},
      {"no password",
       kPhone,
       "",
       true,
       "密码不能为空",
       {"1119 tq_login_do_login_passportid", "1225 tq_one_click_pwd_do_login_error"}},
      // A password of spaces passes: the page has no other rule for it; the consent comes next.
      {"spaces as password",
       kPhone,
       "   ",
       false,
       kConsentToast,
       {"1119 tq_login_do_login_passportid", "1061 tq_privacy_police_tip_open"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshRound();
    const auto page = openAccountTab();
    ASSERT_NO_FATAL_FAILURE(fillIn(c.account, c.password));
    if (c.ticked) page->selectAgreement();
    markSteps();
    ASSERT_NO_FATAL_FAILURE(tap("loginBtn"));
    settle();
    EXPECT_EQ(toasts(), Strings{c.toast});
    EXPECT_EQ(stepsOfRound(), c.steps);
    EXPECT_FALSE(spinnerShown());
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(page->accountLoginVC()->presentedViewController(), nullptr);
  }
  const auto empty = lastStep("tq_one_click_pwd_do_login_error");
  EXPECT_EQ(empty["sdk_login_fail_code"], "login_15");
  EXPECT_EQ(empty["sdk_login_fail_msg"], "密码为空");
  EXPECT_TRUE(sent("createCaptcha").empty());
  EXPECT_TRUE(sent("login").empty());
}

TEST_F(AccountLoginScreen, ThePromptCancelsOrTicksTheBoxAndRepeatsTheLogin) {
  config().enableAgreementAlert = true;
  addAccount(kPhone, kPassword);
  const auto page = openAccountTab();
  ASSERT_NO_FATAL_FAILURE(fillIn(kPhone, kPassword));
  markSteps();

  ASSERT_NO_FATAL_FAILURE(tap("loginBtn"));
  auto prompt = std::dynamic_pointer_cast<AgreementAlertController>(
      page->accountLoginVC()->presentedViewController());
  ASSERT_TRUE(prompt);
  EXPECT_EQ(prompt->pageSource, "login");
  EXPECT_TRUE(showsText("我已同意并确认登录"));
  EXPECT_TRUE(showsText("我再看看"));
  EXPECT_EQ(lastStep("tq_privacy_police_tip_open")["page_source"], "login");

  // "我再看看": the prompt goes; the box stays unticked and nothing is sent.
  ASSERT_NO_FATAL_FAILURE(tap("cancelBtn"));
  EXPECT_EQ(page->accountLoginVC()->presentedViewController(), nullptr);
  EXPECT_FALSE(page->isAgreementSelected());
  EXPECT_TRUE(toasts().empty());

  // Agreeing ticks the box and runs the whole login again.
  ASSERT_NO_FATAL_FAILURE(tap("loginBtn"));
  ASSERT_TRUE(page->accountLoginVC()->presentedViewController());
  ASSERT_NO_FATAL_FAILURE(tap("agreeBtn"));
  EXPECT_EQ(page->accountLoginVC()->presentedViewController(), nullptr);
  EXPECT_TRUE(page->isAgreementSelected());
  // The steps of the taps; the login's reply may already have added the pages it opens.
  const auto round = stepsOfRound();
  ASSERT_GE(round.size(), 7u);
  EXPECT_EQ(Strings(round.begin(), round.begin() + 7),
            (Strings{"1119 tq_login_do_login_passportid", "1061 tq_privacy_police_tip_open",
                     "1063 tq_privacy_police_tip_cancel", "1119 tq_login_do_login_passportid",
                     "1061 tq_privacy_police_tip_open", "1062 tq_privacy_police_tip_agree",
                     "1119 tq_login_do_login_passportid"}));
  ASSERT_TRUE(runUntil([&] { return autoLoginShown(); }));
  EXPECT_EQ(sent("createCaptcha").size(), 1u);
  EXPECT_EQ(sent("login").size(), 1u);
}

TEST_F(AccountLoginScreen, WithoutThePromptSwitchAnUntickedBoxOnlyToasts) {
  for (const std::optional<bool> promptSwitch :
       {std::optional<bool>(false), std::optional<bool>()}) {
    SCOPED_TRACE(promptSwitch ? "switch off" : "switch absent");
    config().enableAgreementAlert = promptSwitch;
    freshRound();
    const auto page = openAccountTab();
    ASSERT_NO_FATAL_FAILURE(fillIn(kPhone, kPassword));
    markSteps();
    ASSERT_NO_FATAL_FAILURE(tap("loginBtn"));
    settle();
    EXPECT_EQ(page->accountLoginVC()->presentedViewController(), nullptr);
    EXPECT_EQ(toasts(), Strings{kConsentToast});
    // The prompt was made, so its opening counts, though nobody saw it.
    EXPECT_EQ(stepsOfRound(),
              (Strings{"1119 tq_login_do_login_passportid", "1061 tq_privacy_police_tip_open"}));
    EXPECT_FALSE(page->isAgreementSelected());
  }
  EXPECT_TRUE(sent("createCaptcha").empty());
}

TEST_F(AccountLoginScreen, RememberedAccountsArePickedAndForgotten) {
  remember({"13800000003", "13800000002", "13800000001"});
  user()->setPassportID("13800000009");
  const auto page = openAccountTab();
  auto& view = tabView(*page);
  const auto& list = view.listView();
  const auto& arrow = view.accountField()->rightBtn();
  const auto listFrame = [&] {
    shown()->layoutIfNeeded();
    return list->frameIn(&view);
  };
  EXPECT_TRUE(list->hidden);

  ASSERT_NO_FATAL_FAILURE(tap("accountField.rightBtn"));
  EXPECT_TRUE(arrow->isSelected());
  EXPECT_FALSE(list->hidden);
  const auto opened = listFrame();
  EXPECT_EQ(opened, (CGRect{0, 35, view.accountField()->frame().width, 105}));
  ASSERT_EQ(list->tableview()->numberOfRows(), 3u);
  EXPECT_EQ(list->tableview()->cellForRow(1)->textLabel()->text(), "13800000002");

  // Another account than the one typed: its password is not carried over; the list closes.
  ASSERT_NO_FATAL_FAILURE(type("passwordField", "typed-pw"));
  ASSERT_TRUE(list->tableview()->selectRow(1));
  EXPECT_EQ(view.accountField()->textField()->text(), "13800000002");
  EXPECT_EQ(view.passwordField()->textField()->text(), "");
  EXPECT_TRUE(list->hidden);
  EXPECT_FALSE(arrow->isSelected());

  // The account already typed: the password stays.
  ASSERT_NO_FATAL_FAILURE(type("passwordField", "typed-pw"));
  ASSERT_NO_FATAL_FAILURE(tap("accountField.rightBtn"));
  ASSERT_TRUE(list->tableview()->selectRow(1));
  EXPECT_EQ(view.passwordField()->textField()->text(), "typed-pw");

  // Deleting forgets the account in the stored history too; the list stays open, one row less.
  ASSERT_NO_FATAL_FAILURE(tap("accountField.rightBtn"));
  ASSERT_TRUE(deleteButton(*list, 0)->tap());
  EXPECT_EQ(history(), (Strings{"13800000002", "13800000003"}));
  EXPECT_EQ(storedHistory(), history());
  EXPECT_FALSE(list->hidden);
  EXPECT_EQ(list->tableview()->numberOfRows(), 2u);
  EXPECT_EQ(listFrame().height, 70);
  EXPECT_EQ(view.accountField()->textField()->text(), "13800000002");
  EXPECT_EQ(user()->passportID(), "13800000009");

  ASSERT_TRUE(deleteButton(*list, 1)->tap());
  ASSERT_TRUE(deleteButton(*list, 0)->tap());
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(storedHistory(), Strings{});
  EXPECT_FALSE(list->hidden);
  EXPECT_EQ(listFrame().height, 0);

  // Rows past the history's end report nothing and change nothing.
  page->accountLoginVC()->didSelectRowAtIndexWithIndex(3);
  page->accountLoginVC()->deleteOneAtIndexWithIndex(3);
  EXPECT_EQ(view.accountField()->textField()->text(), "13800000002");
  EXPECT_FALSE(list->hidden);
}

// Counts the times a file is opened, from the kernel's notices: reads by any part of the process.
class FileOpens {
 public:
  explicit FileOpens(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) watch_ = ::inotify_add_watch(fd_, path.c_str(), IN_OPEN);
  }
  ~FileOpens() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileOpens(const FileOpens&) = delete;
  FileOpens& operator=(const FileOpens&) = delete;
  bool watching() const { return fd_ >= 0 && watch_ >= 0; }
  // The opens since the last call (the kernel queues its notices as the files are opened).
  int take() {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_OPEN) ++opens;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return opens;
  }

 private:
  int fd_;
  int watch_ = -1;
};

// A stored history can hold more accounts than the SDK keeps when it saves one (an earlier
// version let it grow): the SDK loads the five it keeps, the first ones, and the open list makes
// their rows as far as the screen shows them, none below its edge, and reads the delete image once
// for all of them.
TEST_F(AccountLoginScreen, ALongStoredHistoryOpensWithTheFiveAccountsKept) {
  // The SDK finds its resource bundle (with the delete image) once per process.
  VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
  const auto frameworks = std::filesystem::path(app->bundlePath()) / "Frameworks";
  std::filesystem::create_directories(frameworks);
  std::filesystem::copy(VESK_RESOURCE_FRAMEWORK_DIR, frameworks / "VeskAPI.framework",
                        std::filesystem::copy_options::recursive);
  const std::size_t kAccounts = 1000;
  auto stored = json::array();
  for (std::size_t i = 0; i < kAccounts; ++i) {
    stored.push_back({{"passport", "138" + std::to_string(10000000 + i)}, {"token", "t"}});
  }
  ASSERT_FALSE(Util::keychain().set("save_user_infos", stored.dump()).has_value());
  accounts().loadHistoryUsers();
  const std::size_t kKept = 5;
  ASSERT_EQ(accounts().historyUserCount(), kKept);
  const auto icon = Util::getImage("DaduDIDResource.bundle", "china_login_close");
  ASSERT_TRUE(icon && icon->filePath);
  FileOpens iconReads(*icon->filePath);
  ASSERT_TRUE(iconReads.watching());

  const auto page = openAccountTab();
  auto& view = tabView(*page);
  const auto& table = *view.listView()->tableview();
  const double screenBottom = VeskPlatform::UIScreen::mainBounds().height;
  const auto rowsMade = [&] {
    std::size_t made = 0;
    for (const auto& sub : table.subviews())
      made += std::dynamic_pointer_cast<VeskPlatform::UITableViewCell>(sub) != nullptr;
    return made;
  };
  // Every row from the first one down to the screen's bottom edge, and none further.
  const auto expectRowsOnScreen = [&] {
    shown()->layoutIfNeeded();
    ASSERT_EQ(table.numberOfRows(), kKept);
    const double listTop = view.listView()->frameIn(nullptr).y;
    ASSERT_LT(listTop, screenBottom);
    std::size_t onScreen = 0;
    while (onScreen < kKept && listTop + 35.0 * double(onScreen) < screenBottom) ++onScreen;
    EXPECT_EQ(rowsMade(), onScreen);
    for (std::size_t row = 0; row < onScreen; ++row) {
      const auto cell = table.cellForRow(row);
      ASSERT_NE(cell, nullptr) << row;
      EXPECT_EQ(cell->textLabel()->text(), history()[row]);
      EXPECT_EQ(cell->textLabel()->text(), stored[row]["passport"].get<std::string>());
    }
  };
  shown()->layoutIfNeeded();
  EXPECT_EQ(rowsMade(), 0u);  // the list is closed
  iconReads.take();           // the card's own close button

  ASSERT_NO_FATAL_FAILURE(tap("accountField.rightBtn"));
  ASSERT_NO_FATAL_FAILURE(expectRowsOnScreen());
  EXPECT_EQ(iconReads.take(), 1);
  ASSERT_NO_FATAL_FAILURE(tap("accountField.rightBtn"));
  ASSERT_NO_FATAL_FAILURE(tap("accountField.rightBtn"));
  ASSERT_NO_FATAL_FAILURE(expectRowsOnScreen());
  EXPECT_EQ(iconReads.take(), 0);
}

TEST_F(AccountLoginScreen, RegisterForgottenPasswordAndLogOffOpenTheirPages) {
  const struct {
    std::string button, step, page;
  } cases[] = {
      {"registBtn", "1131 tq_register_page_open", "RegistController"},
      {"forgetPasswordBtn", "1191 tq_forget_pwd_page_open", "ForgetPwdController"},
      {"resignBtn", "1175 tq_login_show_delete_apple_id", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    freshRound();
    VeskPlatform::UIApplicationTesting::reset();
    openAccountTab();
    markSteps();
    ASSERT_NO_FATAL_FAILURE(tap(c.button));
    EXPECT_EQ(stepsOfRound(), Strings{c.step});
    if (c.page.empty()) {
      EXPECT_EQ(pages(*root), Strings{"LoginNaviController"});
      EXPECT_EQ(VeskPlatform::UIApplication::shared().openedURLs(),
                Strings{accountLogoffAddress()});
    } else {
      EXPECT_EQ(pages(*root), (Strings{"LoginNaviController", c.page}));
      EXPECT_TRUE(VeskPlatform::UIApplication::shared().openedURLs().empty());
    }
  }
  // Passport's sign-in page sends the player on to the customer service's log-off form.
  const std::string logoff = accountLogoffAddress();
  EXPECT_EQ(logoff.rfind("https://", 0), 0u);
  EXPECT_NE(logoff.find("/signin/?redirect=https%3A%2F%2F"), std::string::npos);
  EXPECT_NE(logoff.find("r%3Dlogoff"), std::string::npos);
}

TEST_F(AccountLoginScreen, TheBottomButtonIsAppleOnlyWhenQuickLoginIsHiddenAndAppleIsNot) {
  const struct {
    bool hideFastLogin, hideAppleLogin, apple;
  } cases[] = {
      {false, false, false}, {false, true, false}, {true, false, true}, {true, true, false}};
  config().sdk_orientation = "1";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hideFastLogin) + "/" + std::to_string(c.hideAppleLogin));
    config().hide_fast_login = c.hideFastLogin;
    config().hide_apple_login = c.hideAppleLogin;
    freshRound();
    const auto page = openAccountTab();
    EXPECT_EQ(tabView(*page).showsAppleLogin(), c.apple);
    EXPECT_EQ(ViewFinder::byIdentifier(shown(), "appleLoginBtn") != nullptr, c.apple);
    EXPECT_EQ(ViewFinder::byIdentifier(shown(), "registBtn") != nullptr, !c.apple);
    shown()->layoutIfNeeded();
    const auto bottom = c.apple ? std::shared_ptr<UIButton>(tabView(*page).appleLoginBtn())
                                : std::shared_ptr<UIButton>(tabView(*page).registBtn());
    EXPECT_EQ(bottom->frame(), (CGRect{0, 170, 310, 35}));
  }
}

TEST_F(AccountLoginScreen, AppleSignInAsksForConsentFirst) {
  config().hide_fast_login = true;
  config().hide_apple_login = false;
  VeskPlatform::AppleSignInKit::shared().reset();
  VeskPlatform::AppleSignInKit::shared().setDefaultOutcome(
      VeskPlatform::AppleSignInKit::Outcome::cancelled());

  // Prompt switch off: a toast, no sign-in.
  config().enableAgreementAlert = false;
  openAccountTab();
  markSteps();
  ASSERT_NO_FATAL_FAILURE(tap("appleLoginBtn"));
  settle();
  EXPECT_EQ(toasts(), Strings{kConsentToast});
  EXPECT_EQ(stepsOfRound(), Strings{"1061 tq_privacy_police_tip_open"});
  EXPECT_EQ(VeskPlatform::AppleSignInKit::shared().requestCount(), 0);

  // Prompt on: agreeing ticks the box and starts the sign-in, whose cancel reaches the game.
  config().enableAgreementAlert = true;
  freshRound();
  const auto page = openAccountTab();
  markSteps();
  ASSERT_NO_FATAL_FAILURE(tap("appleLoginBtn"));
  ASSERT_NO_FATAL_FAILURE(tap("agreeBtn"));
  settle();
  EXPECT_TRUE(page->isAgreementSelected());
  EXPECT_EQ(VeskPlatform::AppleSignInKit::shared().requestCount(), 1);
  EXPECT_EQ(delegate->calls(), Strings{"loginCancel"});
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1061 tq_privacy_police_tip_open", "1062 tq_privacy_police_tip_agree",
                     "1114 tq_login_show_apple_id", "1014 login_cancel"}));

  // Box ticked: straight to the sign-in.
  ASSERT_NO_FATAL_FAILURE(tap("appleLoginBtn"));
  settle();
  EXPECT_EQ(VeskPlatform::AppleSignInKit::shared().requestCount(), 2);
}

TEST_F(AccountLoginScreen, TheTabStacksItsControlsForEachOrientation) {
  const struct {
    std::string orientation;
    double width, loginTop, orLineTop, orLineHeight, bottomTop;
  } cases[] = {
      {"1", 310, 115, 155, 10, 170},
      {"0", 300, 130, 170, 30, 205},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    config().sdk_orientation = c.orientation;
    freshRound();
    const auto page = openAccountTab();
    auto& view = tabView(*page);
    shown()->layoutIfNeeded();
    EXPECT_EQ(view.accountField()->frame(), (CGRect{0, 0, c.width, 35}));
    EXPECT_EQ(view.passwordField()->frame(), (CGRect{0, 45, c.width, 35}));
    EXPECT_EQ(view.resignBtn()->frame(), (CGRect{0, 80, 100, 35}));
    EXPECT_EQ(view.forgetPasswordBtn()->frame(), (CGRect{c.width - 100, 80, 100, 35}));
    EXPECT_EQ(view.loginBtn()->frame(), (CGRect{0, c.loginTop, c.width, 35}));
    EXPECT_EQ(view.orLine()->frame(), (CGRect{0, c.orLineTop, c.width, c.orLineHeight}));
    EXPECT_EQ(view.registBtn()->frame(), (CGRect{0, c.bottomTop, c.width, 35}));
    // Everything fits in the space the card gives the tab.
    EXPECT_LE(view.registBtn()->frame().maxY(), view.frame().height);
    EXPECT_TRUE(shown()->layoutWarnings().empty());
  }
}

TEST_F(AccountLoginScreen, ThePasswordStartsHiddenAndTheEyeShowsIt) {
  const auto page = openAccountTab();
  const auto& field = tabView(*page).passwordField()->textField();
  EXPECT_TRUE(tabView(*page).passwordField()->rightBtn()->isSelected());
  EXPECT_TRUE(field->secureTextEntry);
  ASSERT_NO_FATAL_FAILURE(type("passwordField", "Hidden-Pw-42"));
  EXPECT_EQ(outline().find("Hidden-Pw-42"), std::string::npos);
  EXPECT_NE(outline().find("••••••••••••"), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(tap("passwordField.rightBtn"));
  EXPECT_FALSE(field->secureTextEntry);
  EXPECT_NE(outline().find("Hidden-Pw-42"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(tap("passwordField.rightBtn"));
  EXPECT_TRUE(field->secureTextEntry);
  EXPECT_EQ(outline().find("Hidden-Pw-42"), std::string::npos);
}

}  // namespace
