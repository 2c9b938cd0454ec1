// The card of the account, code and password pages: its column of rows under the subtitle in both
// orientations, the rows' placeholders and the submit title, and password rows that keep what is
// typed out of sight.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "China/Controller/BaseController.h"
#include "China/View/AccountCodePasswordView.h"
#include "VeskAPI/ConfigModel.h"
#include "platform/uikit/ViewOutline.h"
#include "support/TestApp.h"

using namespace VeskAPI;
using VeskPlatform::CGRect;
using VeskPlatform::UIControlEvent;

namespace {

class AccountCodePasswordViewTest : public VeskTesting::AppTest {
 protected:
  void SetUp() override { setConfigModel(config); }
  void TearDown() override { setConfigModel(nullptr); }

  // A card at the page's card size, laid out.
  static std::shared_ptr<AccountCodePasswordView> card() {
    const BaseController sizing;
    auto made = std::make_shared<AccountCodePasswordView>(
        CGRect{0, 0, double(sizing.kSDKViewWidth), double(sizing.kSDKViewHeight)});
    made->layoutIfNeeded();
    return made;
  }

  std::shared_ptr<ConfigModel> config = std::make_shared<ConfigModel>();
};

TEST_F(AccountCodePasswordViewTest, TheRowsStackUnderTheSubtitleAndTheSubmitButtonEndsAt245Or265) {
  const struct {
    std::string orientation;
    double width;         // of the content view
    double subtitle;      // height of the subtitle, where the first row starts
    double submitBottom;  // below the content view's top
  } cases[] = {
      {"1", 310, 30, 245},
      {"0", 300, 50, 265},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    config->sdk_orientation = c.orientation;
    const auto view = card();
    EXPECT_TRUE(view->layoutWarnings().empty());
    const std::shared_ptr<VeskPlatform::UIView> column[] = {view->accountField(), view->codeField(),
                                                            view->pwdField(), view->pwdField2(),
                                                            view->submitBtn()};
    double top = c.subtitle;
    for (const auto& control : column) {
      EXPECT_EQ(control->frame(), (CGRect{0, top, c.width, 35})) << control->typeName();
      top += 45;
    }
    EXPECT_EQ(view->submitBtn()->frame().maxY(), c.submitBottom);
    // Back button beside the subtitle, agreement line below the button; no close button or
    // version label on the card itself.
    EXPECT_EQ(view->rightBtn()->frame().maxX(), c.width);
    EXPECT_GT(view->agreementView()->frame().y, c.submitBottom);
    EXPECT_EQ(view->subviews().size(), 2u);
    EXPECT_EQ(view->contentView()->subviews().size(), 8u);
  }
}

TEST_F(AccountCodePasswordViewTest, RowsCarryTheirPlaceholdersAndNoActionIsWired) {
  const auto view = card();
  EXPECT_EQ(view->accountField()->placeholder(), std::nullopt);
  EXPECT_EQ(view->codeField()->placeholder(), std::optional<std::string>("请输入验证码"));
  EXPECT_EQ(view->pwdField()->placeholder(),
            std::optional<std::string>("请设置8-32位（数字+英文）密码"));
  EXPECT_EQ(view->pwdField2()->placeholder(), std::optional<std::string>("请重新输入密码"));
  EXPECT_EQ(view->codeField()->codeBtn()->currentTitle(), "获取验证码");
  EXPECT_EQ(view->submitBtn()->currentTitle(), "确定提交");
  EXPECT_EQ(view->rightBtn()->currentTitle(), "返回账号登录");
  // The page decides what the buttons do.
  for (VeskPlatform::UIControl* control :
       {static_cast<VeskPlatform::UIControl*>(view->submitBtn().get()),
        static_cast<VeskPlatform::UIControl*>(view->codeField()->codeBtn().get()),
        static_cast<VeskPlatform::UIControl*>(view->rightBtn().get())}) {
    EXPECT_EQ(control->actionCount(UIControlEvent::touchUpInside), 0u);
  }
  const auto text = VeskPlatform::outline(view->snapshot());
  for (const char* shown : {"placeholder \"请输入验证码\"", "placeholder \"请重新输入密码\"",
                            "\"确定提交\"", "\"返回账号登录\""}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  }
}

TEST_F(AccountCodePasswordViewTest, PasswordRowsShowBulletsOnlyAndTheAccountShowsAsTyped) {
  const auto view = card();
  view->accountField()->textField()->type("13800138000");
  view->pwdField()->textField()->type("Secret123");
  view->pwdField2()->textField()->type("Secret124");
  EXPECT_EQ(view->pwdField()->textField()->text(), "Secret123");  // the page still reads it
  EXPECT_EQ(view->pwdField()->textField()->displayedText(), "•••••••••");
  EXPECT_EQ(view->pwdField2()->textField()->displayedText(), "•••••••••");
  view->endEditing(true);

  const auto text = VeskPlatform::outline(view->snapshot());
  EXPECT_NE(text.find("13800138000"), std::string::npos) << text;
  EXPECT_EQ(text.find("Secret12"), std::string::npos) << text;
}

}  // namespace
