// The login page that hosts the phone and account tabs: what the game's login opens, the tab
// switch and its steps, the account tab alone when the quick login is hidden, the close button,
// the consent box the tabs share, the card's lift over the keyboard and where the tabs sit.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "China/Controller/LoginNaviController.h"
#include "China/Controller/RegistController.h"
#include "VeskAPI/DaduDID.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/SnapshotRenderer.h"
#include "platform/uikit/UIKeyboard.h"
#include "screens/LoginPageSupport.h"

using namespace VeskAPI;
using VeskPlatform::CGAffineTransform;
using VeskPlatform::CGRect;
using VeskPlatform::UIKeyboard;
using VeskPlatform::UIViewController;

namespace {

using Strings = std::vector<std::string>;

// Each test starts from the round that begin() opens and sets config() before a page opens. Tests
// that open several pages call freshRound() between them.
class LoginContainer : public VeskTesting::LoginPageTest {
 protected:
  // A fatal failure in begin() ends SetUp, and gtest then skips the test body, so no test runs on
  // a half-built round.
  void SetUp() override {
    LoginPageTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(begin());
  }
  // isViewLoaded() comes first and short-circuits, so a tab that was never opened counts as not
  // shown without view() being asked for.
  static bool shows(const std::shared_ptr<UIViewController>& tab) {
    return tab->isViewLoaded() && tab->view()->isVisible();
  }
};

TEST_F(LoginContainer, TheGamesLoginOpensItOnThePhoneTabAndTheSwitchChangesTabs) {
  // With one-click login forbidden the facade goes to this container; otherwise it could pick a
  // one-click page first.
  config().forbidOneClickLogin = true;
  DaduDID::shared().accountLogin("{}", root);
  ASSERT_TRUE(runUntil([&] { return !pages(*root).empty(); }));
  const auto page = topPageAs<LoginNaviController>();
  ASSERT_TRUE(page);
  // The facade's own steps around it: the phone tab's step comes as the page loads.
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1111 tq_login_start", "1116 tq_login_show_sms_tab", "1011 login_start"}));
  // Both tabs are children from the start, phone first; switching changes only which one is
  // visible.
  EXPECT_EQ(page->childViewControllers(), (std::vector<std::shared_ptr<UIViewController>>{
                                              page->phoneLoginVC(), page->accountLoginVC()}));
  EXPECT_TRUE(shows(page->phoneLoginVC()));
  EXPECT_FALSE(shows(page->accountLoginVC()));
  EXPECT_TRUE(showsText("快速登录"));
  EXPECT_TRUE(showsText("其他账号登录"));
  // This holds beside the visible "其他账号登录" only because showsText matches a whole text, not a part
  // of one.
  EXPECT_FALSE(showsText("账号登录"));
  EXPECT_FALSE(showsText("注册账号"));
  EXPECT_TRUE(showsText("5.2.0"));

  // Moving the mark to the end of the log leaves only the steps of the two taps below for
  // stepsOfRound().
  stepMark = steps().size();
  ASSERT_NO_FATAL_FAILURE(tap("其他账号登录"));
  EXPECT_FALSE(shows(page->phoneLoginVC()));
  EXPECT_TRUE(shows(page->accountLoginVC()));
  EXPECT_TRUE(page->segmentView()->rightBtn()->isSelected());
  ASSERT_NO_FATAL_FAILURE(tap("快速登录"));
  EXPECT_TRUE(shows(page->phoneLoginVC()));
  EXPECT_FALSE(shows(page->accountLoginVC()));
  EXPECT_TRUE(page->segmentView()->leftBtn()->isSelected());
  EXPECT_EQ(stepsOfRound(),
            (Strings{"1117 tq_login_show_passport_id", "1116 tq_login_show_sms_tab"}));
}

TEST_F(LoginContainer, WithTheQuickLoginHiddenTheAccountTabStandsAlone) {
  config().hide_fast_login = true;
  for (const bool hideApple : {false, true}) {
    SCOPED_TRACE(hideApple ? "Apple login hidden" : "Apple login offered");
    config().hide_apple_login = hideApple;
    // The first pass leaves a registration page open; a new round keeps its pages and steps out of
    // the second.
    freshRound();
    const auto page = openLoginPage();
    EXPECT_TRUE(stepsOfRound().empty());
    // The phone tab is not merely hidden here: it is no child at all, which is why its step 1116
    // is missing above.
    EXPECT_EQ(page->childViewControllers(),
              (std::vector<std::shared_ptr<UIViewController>>{page->accountLoginVC()}));
    EXPECT_TRUE(shows(page->accountLoginVC()));
    EXPECT_TRUE(showsText("账号登录"));
    EXPECT_FALSE(showsText("快速登录"));
    // The registration button follows hide_apple_login: present for false, absent for true.
    EXPECT_EQ(showsText("注册账号"), !hideApple);
    if (!hideApple) {
      ASSERT_NO_FATAL_FAILURE(tap("注册账号"));
      EXPECT_EQ(pages(*root), (Strings{"LoginNaviController", "RegistController"}));
      EXPECT_TRUE(stepsOfRound().empty());
    }
  }
}

TEST_F(LoginContainer, TheCloseButtonCancelsTheLogin) {
  // Only a weak pointer is kept, since a shared one would hold the page alive and expired() below
  // could never be true.
  std::weak_ptr<LoginNaviController> page = openLoginPage();
  stepMark = steps().size();
  ASSERT_NO_FATAL_FAILURE(tap("closeBtn"));
  EXPECT_TRUE(root->childViewControllers().empty());
  EXPECT_TRUE(root->view()->subviews().empty());
  EXPECT_TRUE(page.expired());
  EXPECT_EQ(delegate->calls(), Strings{"loginCancel"});
  EXPECT_EQ(stepsOfRound(), Strings{"1014 login_cancel"});
}

TEST_F(LoginContainer, BothTabsReadAndTickTheCardsConsentBox) {
  const auto page = openLoginPage();
  // The tabs hold their delegate weakly; a delegate that is gone would lock to null and fail the
  // comparison.
  for (const auto& tabDelegate :
       {page->phoneLoginVC()->delegate.lock(), page->accountLoginVC()->delegate.lock()}) {
    EXPECT_EQ(tabDelegate.get(), static_cast<AgreementDelegate*>(page.get()));
  }
  EXPECT_FALSE(page->isAgreementSelected());
  ASSERT_NO_FATAL_FAILURE(tap("agreeBtn"));
  EXPECT_TRUE(page->isAgreementSelected());
  ASSERT_NO_FATAL_FAILURE(tap("agreeBtn"));
  EXPECT_FALSE(page->isAgreementSelected());
  // Ticking from a tab's prompt always leaves it ticked.
  page->selectAgreement();
  // The second call tells setting from toggling: a toggle would go unticked, ticked, unticked and
  // fail the check below.
  page->selectAgreement();
  EXPECT_TRUE(page->isAgreementSelected());
}

TEST_F(LoginContainer, TheCardRisesByHalfTheKeyboardWhileItIsUp) {
  const auto page = openAccountTab();
  const auto& card = page->container();
  EXPECT_TRUE(card->transform.isIdentity());

  ASSERT_NO_FATAL_FAILURE(type("accountField", "1"));
  EXPECT_EQ(card->transform, CGAffineTransform::translation(0, -UIKeyboard::kHeight / 2));
  ASSERT_NO_FATAL_FAILURE(type("passwordField", "2"));  // the keyboard stays up
  // The lift is set, not added up: a second field must not raise the card by another half to a
  // full kHeight.
  EXPECT_EQ(card->transform, CGAffineTransform::translation(0, -UIKeyboard::kHeight / 2));
  page->view()->endEditing(true);
  EXPECT_TRUE(card->transform.isIdentity());

  // The lift follows the keyboard the notification reports; without one there is none.
  auto& center = VeskPlatform::NotificationCenter::defaultCenter();
  // A height of 300 gives a lift of 150, so the card uses the reported frame and not the constant
  // kHeight.
  center.post(UIKeyboard::willShowNotification, nullptr,
              {{"frameEnd", {{"x", 0}, {"y", 500}, {"width", 800}, {"height", 300}}}});
  EXPECT_EQ(card->transform, CGAffineTransform::translation(0, -150));
  center.post(UIKeyboard::willHideNotification, nullptr, nlohmann::json::object());
  EXPECT_TRUE(card->transform.isIdentity());
  // Posted after the hide, when the card is back down, so any lift seen here could come only from
  // this notice.
  center.post(UIKeyboard::willShowNotification, nullptr, nlohmann::json::object());
  EXPECT_TRUE(card->transform.isIdentity());
}

TEST_F(LoginContainer, TheCardAndItsTabsSitWhereTheOrientationPutsThem) {
  // Only the size of card is compared. Tabs end at the same height in both modes: 40 + 212 = 30 +
  // 222 = 252 for "1", and 70 + 255 = 50 + 275 = 325 for "0".
  const struct {
    std::string orientation;
    bool hideFastLogin;
    CGRect card, segment, tab;
  } cases[] = {
      {"1", false, {0, 0, 390, 340}, {0, 0, 310, 30}, {0, 40, 310, 212}},
      {"0", false, {0, 0, 340, 450}, {0, 20, 300, 30}, {0, 70, 300, 255}},
      // Under the subtitle ("账号登录", 30 or 50 high) instead of the switch.
      {"1", true, {0, 0, 390, 340}, {}, {0, 30, 310, 222}},
      {"0", true, {0, 0, 340, 450}, {}, {0, 50, 300, 275}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation + (c.hideFastLogin ? " account tab alone" : " two tabs"));
    config().sdk_orientation = c.orientation;
    config().hide_fast_login = c.hideFastLogin;
    freshRound();
    const auto page = openLoginPage();
    // Frames are read right after this, so pending layout has to be carried out first.
    page->view()->layoutIfNeeded();
    const auto& card = page->container();
    EXPECT_EQ(card->frame().width, c.card.width);
    EXPECT_EQ(card->frame().height, c.card.height);
    EXPECT_EQ(card->center(), page->view()->center());
    EXPECT_EQ(page->accountLoginVC()->view()->frame(), c.tab);
    // The tab must end exactly where the consent row begins, at 252 or 325, with neither gap nor
    // overlap.
    EXPECT_EQ(page->accountLoginVC()->view()->frame().maxY(), card->agreementView()->frame().y);
    if (!c.hideFastLogin) {
      EXPECT_EQ(page->segmentView()->frame(), c.segment);
      EXPECT_EQ(page->phoneLoginVC()->view()->frame(), c.tab);
    }
    EXPECT_TRUE(page->view()->layoutWarnings().empty());
  }
}

TEST_F(LoginContainer, ThePageItsTabsAndThePromptDrawToPictures) {
  config().enableAgreementAlert = true;
  const auto page = openAccountTab();
  ASSERT_NO_FATAL_FAILURE(type("accountField", "13800138000"));
  ASSERT_NO_FATAL_FAILURE(type("passwordField", "not-drawn"));
  // A failed ASSERT inside the lambda leaves only the lambda, so the later pictures are still
  // tried.
  const auto picture = [&](const char* what) {
    SCOPED_TRACE(what);
    std::string error;
    const auto png = VeskPlatform::renderPngData(root->snapshot(), 1.0, &error);
    ASSERT_TRUE(png) << error;
    // A PNG file starts with one non-text byte followed by these three letters, hence the offset
    // of 1.
    EXPECT_EQ(png->substr(1, 3), "PNG");
  };
  picture("account tab");
  ASSERT_NO_FATAL_FAILURE(tap("快速登录"));
  picture("phone tab");
  ASSERT_NO_FATAL_FAILURE(tap("其他账号登录"));
  // The consent box was never ticked, so with enableAgreementAlert on, this tap brings up the
  // prompt.
  ASSERT_NO_FATAL_FAILURE(tap("loginBtn"));
  ASSERT_TRUE(page->accountLoginVC()->presentedViewController());
  picture("consent prompt");
}

}  // namespace
