/*
 * Builds a login page and a small transformed tree, then checks what can be read back from them
 * without drawing. Loading the page's view runs `viewDidLoad`, which creates the controls and
 * their constraints. From there `snapshot()` gives a tree of nodes with frames and alpha,
 * `outline` turns that tree into text, and `ViewFinder` searches the live views. The page's
 * control pointers are null until its view is loaded, so the tests load it before they use them.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/uikit/UIButton.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIScreenTesting.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/ViewFinder.h"
#include "platform/uikit/ViewOutline.h"

using namespace VeskPlatform;

namespace {

// A small login card: a title, an account field, a password field, a hidden tip, a login button
// and a disabled code button, laid out with constraints.
class LoginPage : public UIViewController {
 public:
  std::string typeName() const override { return "LoginPage"; }
  void viewDidLoad() override {
    auto card = std::make_shared<UIView>();
    card->accessibilityIdentifier = "card";
    card->backgroundColor = UIColor{1, 1, 1, 1};
    card->cornerRadius = 5;
    view()->addSubview(card);
    // On the 400 x 300 screen the card's origin is ((400 - 300) / 2, (300 - 200) / 2) = (50, 50).
    card->makeConstraints([](ConstraintMaker& m) {
      m.center().equalToSuperview();
      m.size(300, 200);
    });

    title = std::make_shared<UILabel>();
    // The quotes in the text make the outline escape them.
    title->setText("VARLOSK \"ID\"");
    title->font = UIFont::boldSystemFont(10);
    card->addSubview(title);
    title->makeConstraints([](ConstraintMaker& m) {
      m.centerX().equalToSuperview();
      m.top().equalToSuperview().offset(10);
    });

    account = std::make_shared<UITextField>();
    account->accessibilityIdentifier = "account";
    account->placeholder = "请输入账号";
    password = std::make_shared<UITextField>();
    password->accessibilityIdentifier = "password";
    password->secureTextEntry = true;
    auto tip = std::make_shared<UILabel>();
    tip->setText("never shown");
    // Hidden views are left out of the outline but still take part in layout, so the tip leaves a
    // gap between the password field and the login button.
    tip->hidden = true;
    login = std::make_shared<UIButton>();
    login->setTitle("Login");
    code = std::make_shared<UIButton>();
    code->setTitle("获取验证码");
    // A title and an image set for the disabled state replace the normal ones while the button is
    // disabled, so the outline shows this text.
    code->setTitle("59秒", UIControlState::disabled);
    code->setEnabled(false);
    code->setImage(UIImage{std::string("/bundle/Res.bundle/china_login_close.png"), {}, 20, 20},
                   UIControlState::disabled);
    // Typed as the base class because it holds a label first and then fields and a button.
    std::shared_ptr<UIView> above = title;
    for (const auto& v : std::vector<std::shared_ptr<UIView>>{account, password, tip, login}) {
      card->addSubview(v);
      v->makeConstraints([&](ConstraintMaker& m) {
        m.left().equalToSuperview().offset(20);
        m.right().equalToSuperview().offset(-20);
        // The fraction tests rounding in the outline. The title ends at 23 in the card, so the
        // tops are 33.4, 73.8, 114.2 and 154.6. With the card's 50 added, the visible ones print
        // as 83, 124 and 205.
        m.top().equalTo(above->anchor(LayoutAttribute::bottom)).offset(10.4);
        m.height().equalTo(30);
      });
      // Moves on after the constraints are made; doing so earlier would anchor a view to its own
      // bottom.
      above = v;
    }
    // Added last, so it is listed last and lies over the right end of the account field: x 220 to
    // 330 inside 70 to 330.
    card->addSubview(code);
    code->makeConstraints([&](ConstraintMaker& m) {
      m.right().equalTo(account);
      m.centerY().equalTo(account);
      m.size(110, 30);
    });
  }
  std::shared_ptr<UILabel> title;
  std::shared_ptr<UITextField> account, password;
  std::shared_ptr<UIButton> login, code;
};

}  // namespace

TEST(UIKitOutline, APageOutlinesItsVisibleViewsWithFramesTextsAndStates) {
  // Set before the page loads, because the page's view takes its size from the screen.
  UIScreen::setMainBounds({400, 300});
  auto page = std::make_shared<LoginPage>();
  page->loadViewIfNeeded();
  // Six characters, which the secure field shows as six bullets.
  page->password->type("secret");
  page->password->resignFirstResponder();
  page->login->setSelected(true);

  const std::string expected =
      "UIView (0,0 400x300)\n"
      "  UIView#card (50,50 300x200)\n"
      "    UILabel (169,60 63x13) \"VARLOSK \\\"ID\\\"\"\n"  // the title as its font measures it
      "    UITextField#account (70,83 260x30) placeholder \"请输入账号\"\n"
      "    UITextField#password (70,124 260x30) \"••••••\"\n"
      "    UIButton (70,205 260x30) \"Login\" selected\n"
      "    UIButton (220,83 110x30) \"59秒\" image china_login_close.png disabled\n";
  EXPECT_EQ(outline(page->snapshot()), expected);
  // The screen bounds are global and would carry over into other tests. The expectation above
  // doesn't end the test when it fails, so this line still runs.
  UIScreenTesting::reset();
}

TEST(UIKitOutline, TheFinderLooksUpControlsByNameTextAndKindAmongVisibleViews) {
  auto page = std::make_shared<LoginPage>();
  // Asking for the view loads the page, which fills in the control pointers used below.
  auto root = page->view();
  EXPECT_EQ(ViewFinder::byName(root, "password"), page->password);  // identifier
  EXPECT_EQ(ViewFinder::byName(root, "Login"), page->login);        // title
  EXPECT_EQ(ViewFinder::byText(root, "请输入账号"), page->account);  // placeholder of an empty field
  EXPECT_EQ(ViewFinder::byText(root, "never shown"), nullptr);      // hidden
  // The third argument includes hidden views in the search.
  EXPECT_NE(ViewFinder::byText(root, "never shown", true), nullptr);
  // The account field comes before the password field in the tree, so it is found first.
  EXPECT_EQ(ViewFinder::firstOfKind<UITextField>(root), page->account);
  EXPECT_EQ(ViewFinder::allOfKind<UIButton>(root).size(), 2u);
  page->password->setText("secret");
  page->password->secureTextEntry = true;
  EXPECT_EQ(ViewFinder::byText(root, "secret"), nullptr);  // a secure field's text is not shown
  EXPECT_EQ(ViewFinder::byName(root, ""), nullptr);
}

TEST(UIKitOutline, TransformsAndAlphaReachTheSnapshot) {
  auto root = std::make_shared<UIView>(CGRect{10, 10, 200, 100});
  auto box = std::make_shared<UIView>(CGRect{20, 20, 40, 40});
  auto dot = std::make_shared<UIView>(CGRect{10, 10, 10, 10});
  root->addSubview(box);
  box->addSubview(dot);
  box->alpha = 0.5;
  dot->alpha = 0.5;
  box->transform = CGAffineTransform::scale(2, 2);  // about the box's centre (40, 40)
  root->transform = CGAffineTransform::translation(0, 5);
  const auto node = root->snapshot();
  // The root's own origin of (10, 10) isn't counted; what remains is the translation by 5.
  EXPECT_DOUBLE_EQ(node.frame.y, 5);
  const auto& b = node.children.at(0);
  // Scaling 40 x 40 by 2 about (40, 40) gives 80 x 80 from (0, 0), and the root's translation then
  // moves y to 5.
  EXPECT_DOUBLE_EQ(b.frame.x, 0);
  EXPECT_DOUBLE_EQ(b.frame.y, 5);
  EXPECT_DOUBLE_EQ(b.frame.width, 80);
  const auto& d = b.children.at(0);
  // The parent's scale applies to the offset and the size: 0 + 10 * 2 = 20, and 10 * 2 = 20.
  EXPECT_DOUBLE_EQ(d.frame.x, 20);
  EXPECT_DOUBLE_EQ(d.frame.width, 20);
  // Alpha multiplies down the tree: 0.5 * 0.5.
  EXPECT_DOUBLE_EQ(d.alpha, 0.25);
  dot->alpha = 0;
  // A view with alpha 0 is dropped from the snapshot, as a hidden one is from the outline.
  EXPECT_TRUE(root->snapshot().children.at(0).children.empty());
}
