// The account-deletion page against the server emulator: what it shows of the signed-in account,
// closing it, and each answer to the confirmation (the deletion page opened only when it is a web
// address, refusals with and without a message, a failed or unreadable reply), each confirmation
// with its own request.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "China/Controller/AccountDeleteController.h"
#include "VeskAPI/DaduDID.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIApplicationTesting.h"
#include "platform/uikit/UIKeyboard.h"
#include "screens/PassportReplies.h"
#include "screens/ScreenTestSupport.h"

using namespace VeskAPI;
using nlohmann::json;
using VeskPlatform::UIApplication;
using VeskTesting::hudDismissals;
using VeskTesting::passportRequests;

namespace {

class AccountDeleteScreen : public VeskTesting::ChinaScreenTest {
 protected:
  // Starts the SDK with a signed-in player whose Passport uid is 300001.
  void beginSignedIn() {
    ASSERT_NO_FATAL_FAILURE(begin());
    VeskEmulator::PassportAccount account;
    account.passportId = kAccount;
    account.phone = kAccount;
    account.uid = "300001";
    emulator.addAccount(account);
    user()->setPassportID(kAccount);
    user()->setToken(emulator.tokenFor(kAccount).value_or(""));
    user()->setIsLogin(true);
  }
  // The game asks for the deletion page in a fresh round.
  std::shared_ptr<AccountDeleteController> open() {
    freshRound();
    VeskPlatform::UIApplicationTesting::reset();
    DaduDID::shared().accountDelete("{}");
    return topPageAs<AccountDeleteController>();
  }
  // Confirms and waits for Passport's answer to be handled.
  void confirm() {
    const auto before = hudDismissals();
    ASSERT_NO_FATAL_FAILURE(tap("确认注销"));
    ASSERT_TRUE(runUntil([&] { return hudDismissals() > before; }));
    VeskPlatform::MainQueue::shared().drain();
  }
  std::string deletionPage() const { return emulator.passportUrl() + "/deletion/300001"; }

  static constexpr const char* kAccount = "13800138000";
};

TEST_F(AccountDeleteScreen, ThePageShowsTheAccountItWasOpenedForAndClosesWithoutACallback) {
  ASSERT_NO_FATAL_FAILURE(beginSignedIn());
  const auto keyboardObservers = VeskPlatform::NotificationCenter::defaultCenter().observerCount(
      VeskPlatform::UIKeyboard::willShowNotification);
  const auto page = open();
  ASSERT_NE(page, nullptr);
  for (const char* text : {"VARLOSK通行证", "注销账号", "当前登录账号:", kAccount, "确认注销"}) {
    EXPECT_TRUE(showsText(text)) << text << "\n" << outline();
  }
  for (const char* absent : {"rightBtn", "返回账号登录", "agreementView", "5.2.0"}) {
    EXPECT_FALSE(showsText(absent)) << absent;
  }
  // The account shown is the one signed in when the page was made.
  user()->setPassportID("13900000000");
  EXPECT_EQ(page->accountLabel()->text(), kAccount);
  // No text fields, so no keyboard to follow.
  EXPECT_EQ(VeskPlatform::NotificationCenter::defaultCenter().observerCount(
                VeskPlatform::UIKeyboard::willShowNotification),
            keyboardObservers);

  // Layout in the card's content view: the tip 30 under the subtitle at the left, the account 30
  // under the tip and centred, the button across the bottom, 20 above it.
  page->view()->layoutIfNeeded();
  const auto card = page->deleteView();
  EXPECT_EQ(card->frame().size(),
            (VeskPlatform::CGSize{double(page->kSDKViewWidth), double(page->kSDKViewHeight)}));
  const auto content = card->contentView()->frame();
  const auto tip = page->tipLabel()->frame();
  const auto account = page->accountLabel()->frame();
  const auto submit = page->submitBtn()->frame();
  EXPECT_EQ(tip.x, 0);
  EXPECT_EQ(tip.y, card->subTitleLabel()->frame().maxY() + 30);
  EXPECT_EQ(account.y, tip.maxY() + 30);
  EXPECT_EQ(account.midX(), content.width / 2);
  EXPECT_EQ(submit, (VeskPlatform::CGRect{0, content.height - 60, content.width, 40}));
  EXPECT_TRUE(page->view()->layoutWarnings().empty());

  ASSERT_NO_FATAL_FAILURE(tap("closeBtn"));
  EXPECT_TRUE(root->childViewControllers().empty());
  EXPECT_TRUE(root->view()->subviews().empty());
  EXPECT_TRUE(delegate->calls().empty());
  EXPECT_TRUE(stepsOfRound().empty());
  EXPECT_TRUE(passportRequests(emulator, "getDeletionAccountUrl").empty());
}

TEST_F(AccountDeleteScreen, ConfirmingOpensTheDeletionPageOnlyWhenPassportGivesAWebAddress) {
  ASSERT_NO_FATAL_FAILURE(beginSignedIn());
  using VeskEmulator::Fault;
  const auto members = [](json replyMembers) {
    Fault fault;
    fault.replyMembers = std::move(replyMembers);
    return std::optional<Fault>(fault);
  };
  Fault unavailable;
  unavailable.status = 503;
  Fault undecodable;  // code 1 without the address member
  undecodable.serverCode = "1";
  struct Case {
    const char* name;
    std::optional<Fault> fault;
    std::vector<std::string> toasts;
    bool opens;
    const char* level;  // of the log line, "" when none is written
    const char* logged;
  };
  const std::string step1 = "msg=获取删除账号URL失败 step1 ";
  const std::string step2 = "msg=获取删除账号URL失败 step2 error-description=";
  const std::vector<Case> cases = {
      {"web address", std::nullopt, {}, true, "", ""},
      {"empty address", members({{"deletionAccountUrl", ""}}), {"Url为空"}, false, "", ""},
      {"script address",
       members({{"deletionAccountUrl", "javascript:alert(1)"}}),
       {"Url为空"},
       false,
       "",
       ""},
      {"app address",
       members({{"deletionAccountUrl", "itms-apps://apps.example.com/app"}}),
       {"Url为空"},
       false,
       "",
       ""},
      {"no address",
       members({{"deletionAccountUrl", "https://passport.example.com/a b"}}),
       {"Url为空"},
       false,
       "",
       ""},
      {"refused",
       members({{"code", 0}, {"msg", "账号存在未完成的订单"}}),
       {"账号存在未完成的订单"},
       false,
       "level=warning",
       "code=0 msg=账号存在未完成的订单"},
      {"refused quietly",
       members({{"code", 7}, {"msg", ""}}),
       {},
       false,
       "level=warning",
       "code=7 msg="},
      {"network failure",
       unavailable,
       {"网络错误"},
       false,
       "level=error",
       "Response status code was unacceptable: 503"},
      {"unreadable reply", undecodable, {}, false, "level=error", "The reply does not fit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto linesBefore = logs->containing("获取删除账号URL失败").size();
    ASSERT_NE(open(), nullptr);
    if (c.fault) emulator.injectFault("/passport/v3/getDeletionAccountUrl", *c.fault);
    ASSERT_NO_FATAL_FAILURE(confirm());

    EXPECT_EQ(toasts(), c.toasts);
    EXPECT_EQ(UIApplication::shared().openedURLs(), c.opens ? Strings{deletionPage()} : Strings{});
    if (*c.level) {
      ASSERT_TRUE(
          runUntil([&] { return logs->containing("获取删除账号URL失败").size() > linesBefore; }));
      const auto line = logs->containing("获取删除账号URL失败").back();
      EXPECT_NE(line.find(c.level), std::string::npos) << line;
      const std::string& step = std::string(c.level) == "level=warning" ? step1 : step2;
      EXPECT_NE(line.find(step + c.logged), std::string::npos) << line;
    } else {
      EXPECT_EQ(logs->containing("获取删除账号URL失败").size(), linesBefore);
    }
    // The page stays, and the game hears nothing either way.
    EXPECT_EQ(pages(*root), Strings{"AccountDeleteController"});
    EXPECT_TRUE(delegate->calls().empty());
  }
  // Every request carried the signed-in player's token, which no log line shows.
  const auto requests = passportRequests(emulator, "getDeletionAccountUrl");
  ASSERT_EQ(requests.size(), cases.size());
  for (const auto& request : requests) EXPECT_EQ(request["token"], user()->token());
  EXPECT_TRUE(logs->containing(user()->token()).empty());
}

TEST_F(AccountDeleteScreen, EveryConfirmationSendsItsOwnRequest) {
  ASSERT_NO_FATAL_FAILURE(beginSignedIn());
  ASSERT_NE(open(), nullptr);
  const auto before = hudDismissals();
  ASSERT_NO_FATAL_FAILURE(tap("确认注销"));
  ASSERT_NO_FATAL_FAILURE(tap("确认注销"));
  ASSERT_TRUE(runUntil([&] { return hudDismissals() >= before + 2; }));
  VeskPlatform::MainQueue::shared().drain();
  EXPECT_EQ(passportRequests(emulator, "getDeletionAccountUrl").size(), 2u);
  EXPECT_EQ(UIApplication::shared().openedURLs(), (Strings{deletionPage(), deletionPage()}));
}

}  // namespace
