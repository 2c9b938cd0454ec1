// The building blocks of the China pages: the colour maker and the page colours, the standard
// button, the padded label, the "or" separator, the input row with its code count-down on the
// manual clock, the two-tab switch, the agreement line with its consent box, and the list of
// remembered accounts.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "China/CHAccountService.h"
#include "China/View/Base/CommonButton.h"
#include "China/View/Base/HistoryListView.h"
#include "China/View/Base/LinkTextView.h"
#include "China/View/Base/OrLine.h"
#include "China/View/Base/PaddingLabel.h"
#include "China/View/Base/PageColors.h"
#include "China/View/Base/SegmentView.h"
#include "China/View/Base/TextFieldView.h"
#include "VeskAPI/UIColorExtensions.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ManualClock.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIApplicationTesting.h"
#include "platform/uikit/ViewOutline.h"
#include "support/TestApp.h"
#include "support/listener/OwnProcess.h"

using namespace VeskAPI;
using VeskPlatform::CGRect;
using VeskPlatform::UIButton;
using VeskPlatform::UIColor;
using VeskPlatform::UIControlEvent;
using VeskPlatform::UIControlState;
using VeskPlatform::UIView;

namespace {

// The expected colours are written as channel fractions, so the comparison does not rest on the
// parser alone: "26" is 38, "7f" is 127 and "ff" is 255, which gives 38/255, 127/255 and 1.
TEST(ChinaViewBlocksTest, HexTextsGiveTheirColourAndEverythingElseIsTransparentWhite) {
  const UIColor theme{38 / 255.0, 127 / 255.0, 1, 1};
  const UIColor transparent{1, 1, 1, 0};
  // Each text is tried with the alpha passed beside it. The two short forms are compared with what
  // the parser gives for "#aabbcc", so they only show that both spellings agree. The refused texts
  // pass alpha 1 and still expect alpha 0: a refusal ignores the alpha asked for.
  const struct {
    std::string text;
    double alpha;
    UIColor expected;
  } cases[] = {
      {"#267fff", 1, theme},
      {"267fff", 1, theme},
      {"#267FFF", 1, theme},
      {"#abc", 0.25, colorWithHex("#aabbcc", 0.25)},
      {"ABC", 0.25, colorWithHex("#aabbcc", 0.25)},
      {"#000000", 0.5, {0, 0, 0, 0.5}},
      {"#ffffff", 1, {1, 1, 1, 1}},
      {"", 1, transparent},
      {"#", 1, transparent},
      {"#12345", 1, transparent},
      {"1234567", 1, transparent},
      {"##abc", 1, transparent},    // four characters once the first "#" is gone
      {"#12g456", 1, transparent},  // not a hexadecimal digit
      {"#-12", 1, transparent},
      {"# 12", 1, transparent},
  };
  for (const auto& c : cases) {
    const UIColor got = colorWithHex(c.text, c.alpha);
    EXPECT_EQ(got, c.expected) << '"' << c.text << "\" gave " << got.red << ' ' << got.green << ' '
                               << got.blue << ' ' << got.alpha;
  }
  // Ties the short form to numbers of its own, since the table compares it only with another call:
  // each digit is doubled, so "a" becomes 0xaa, "b" 0xbb and "c" 0xcc.
  EXPECT_EQ(colorWithHex("#abc", 1), (UIColor{0xaa / 255.0, 0xbb / 255.0, 0xcc / 255.0, 1}));
}

TEST(ChinaViewBlocksTest, PageColoursAreMadeOnceFromTheirTexts) {
  // The page colours are functions that return a reference. The table keeps pointers to them, so
  // the loop can call one twice and compare both the value and the address of what comes back.
  const struct {
    const UIColor& (*color)();
    const char* text;
    double alpha;
  } cases[] = {
      {kThemeColor, "#267fff", 1},
      {kThemeLightColor, "#e5f0ff", 1},
      {kTextColor, "#7c818c", 1},
      {kHintColor, "#b5b5b5", 1},
      {kFieldBackgroundColor, "#F2F3F5", 1},
      {kLineColor, "#b5b5b5", 0.5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.color(), colorWithHex(c.text, c.alpha)) << c.text;
    EXPECT_EQ(&c.color(), &c.color()) << c.text;  // one object for the process
  }
}

// The file name of an image ("" when there is none): which picture a button shows.
std::string imageName(const std::optional<VeskPlatform::UIImage>& image) {
  // An image may be absent, or present without a file behind it, such as a plain fill. Both count
  // as no picture, and the check has to come before the path is read.
  if (!image || !image->filePath) return "";
  const auto& path = *image->filePath;
  // A path without a slash is returned whole: rfind then gives npos, and adding 1 wraps it round
  // to 0.
  return path.substr(path.rfind('/') + 1);
}

// A fresh app whose core framework ships the pictures the blocks show. The SDK keeps the resource
// bundle it finds first for the process (an app's bundle never moves), so each test runs in a
// process of its own, where the bundle found is the one of the test's app.
class ChinaViewBlocksAppTest : public VeskTesting::AppTest {
 protected:
  // The pictures are written here, before a test body makes its first block, because a block that
  // looked for them earlier would fix the process on a bundle without them.
  void SetUp() override {
    VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
    // The explicit length of 33 keeps the zero bytes inside the literal. Made from the pointer
    // alone, the string would end at the first of them, after eight bytes.
    const std::string png(
        "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x02\x08\x06\0\0\0\0\0\0\0", 33);
    // Every picture gets the same bytes. The tests tell pictures apart by file name alone, so a
    // name changed here has to change in the expectations too.
    for (const char* name :
         {"china_login_down", "china_login_arrow", "china_login_password1", "china_login_password2",
          "china_login_unselected", "china_login_selected", "china_login_close"}) {
      app.writeBundleFile(
          std::string("Frameworks/VeskAPI.framework/DaduDIDResource.bundle/") + name + ".png", png);
    }
  }
  // Moves the manual clock and runs the timers that come due on the way, so no test waits in real
  // time. One call can cover many ticks: nine seconds take a count-down from 59 to 50.
  static void advance(int seconds) {
    VeskPlatform::MainQueueTesting::advance(VeskPlatform::MainQueue::shared(),
                                            std::chrono::seconds(seconds));
  }
};

TEST(ChinaViewBlocksTest, ButtonsArePrimaryUnlessMadeSecondary) {
  const UIColor white{1, 1, 1, 1};
  // The button made without an argument must look exactly like the one made with true. The
  // secondary one uses the theme colour for its title, on the light background, instead of white
  // on the theme colour.
  const struct {
    const char* name;
    std::shared_ptr<CommonButton> button;
    UIColor background, title;
  } cases[] = {
      {"plain", std::make_shared<CommonButton>(), kThemeColor(), white},
      {"primary", std::make_shared<CommonButton>(true), kThemeColor(), white},
      {"secondary", std::make_shared<CommonButton>(false), kThemeLightColor(), kThemeColor()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.button->backgroundColor, c.background) << c.name;
    EXPECT_EQ(c.button->titleColor(UIControlState::normal), c.title) << c.name;
    EXPECT_EQ(c.button->cornerRadius, 3) << c.name;
    EXPECT_EQ(c.button->titleFont, VeskPlatform::UIFont::boldSystemFont(14)) << c.name;
  }
}

TEST(ChinaViewBlocksTest, PaddedLabelAsksForItsTextPlusInsetsAndWrapsInsideThem) {
  VeskPlatform::UILabel plain;
  plain.setText("A");
  auto label = std::make_shared<PaddingLabel>();
  label->setText("A");
  // Both labels measure the same text in the same font, so the difference between the two sizes is
  // the insets alone: 10 on the left and right make 20, and 5 above and below make 10.
  label->font = plain.font;
  const auto bare = plain.intrinsicContentSize().value();
  const auto padded = label->intrinsicContentSize().value();
  EXPECT_EQ(padded.width, bare.width + 20);
  EXPECT_EQ(padded.height, bare.height + 10);

  // The wrapping width follows from the frame and is set by the layout pass, so the layout runs
  // before it is read. A frame of 100 by 40 less the insets leaves 80 by 30 for the text, starting
  // at (10, 5).
  label->setFrame({0, 0, 100, 40});
  label->layoutIfNeeded();
  EXPECT_EQ(label->preferredMaxLayoutWidth, 80);
  EXPECT_EQ(label->textRect(), (CGRect{10, 5, 80, 30}));
}

TEST(ChinaViewBlocksTest, OrLineCentresItsLabelBetweenTwoThinLines) {
  auto separator = std::make_shared<OrLine>(CGRect{0, 0, 200, 10});
  separator->layoutIfNeeded();
  // The subviews are read by position from here on, the label first and then the left and right
  // line, so a wrong count has to end the test.
  ASSERT_EQ(separator->subviews().size(), 3u);
  const auto label = std::dynamic_pointer_cast<VeskPlatform::UILabel>(separator->subviews()[0]);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "or");
  EXPECT_EQ(label->frame(), (CGRect{90, 0, 20, 10}));
  EXPECT_EQ(separator->subviews()[1]->frame(), (CGRect{0, 4.75, 90, 0.5}));
  EXPECT_EQ(separator->subviews()[2]->frame(), (CGRect{110, 4.75, 90, 0.5}));
  EXPECT_EQ(separator->subviews()[1]->backgroundColor, kLineColor());
  EXPECT_TRUE(separator->layoutWarnings().empty());
}

TEST_F(ChinaViewBlocksAppTest, EachKindOfRowPlacesItsFieldAndButton) {
  // The widths of each kind add up to the row's 300: 180 + 10 + 110 with the code button, 260 + 40
  // with an image button. The image button is 40 high in a row of 35, so centring puts it at (35 -
  // 40) / 2 = -2.5, a little outside the row.
  const struct {
    TextFieldType type;
    CGRect field;
    std::size_t subviews;         // the field, then the kind's button (and the code row's gap)
    std::optional<CGRect> code;   // the code button
    std::optional<CGRect> right;  // the image button
    std::string image, selectedImage;
  } cases[] = {
      {TextFieldType::normal, {0, 0, 300, 35}, 1, {}, {}, "", ""},
      {TextFieldType::code, {0, 0, 180, 35}, 3, CGRect{190, 0, 110, 35}, {}, "", ""},
      {TextFieldType::select,
       {0, 0, 260, 35},
       2,
       {},
       CGRect{260, -2.5, 40, 40},
       "china_login_down.png",
       "china_login_arrow.png"},
      {TextFieldType::password,
       {0, 0, 260, 35},
       2,
       {},
       CGRect{260, -2.5, 40, 40},
       "china_login_password2.png",
       "china_login_password1.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    auto row = std::make_shared<TextFieldView>(c.type);
    row->setFrame({0, 0, 300, 35});
    row->layoutIfNeeded();
    EXPECT_TRUE(row->layoutWarnings().empty());
    ASSERT_EQ(row->subviews().size(), c.subviews);
    EXPECT_EQ(row->subviews()[0], row->textField());
    EXPECT_EQ(row->textField()->frame(), c.field);
    EXPECT_EQ(row->backgroundColor, kFieldBackgroundColor());
    EXPECT_EQ(row->textField()->textColor, kTextColor());
    // An empty optional means that the kind has no such button, so its accessor is not called for
    // that row. The normal kind skips both blocks.
    if (c.code) {
      EXPECT_EQ(row->subviews()[1], row->codeBtn());
      EXPECT_EQ(row->codeBtn()->frame(), *c.code);
      EXPECT_EQ(row->codeBtn()->currentTitle(), "获取验证码");
    }
    if (c.right) {
      const auto& button = row->rightBtn();
      EXPECT_EQ(row->subviews()[1], button);
      EXPECT_EQ(button->frame(), *c.right);
      EXPECT_EQ(imageName(button->currentImage()), c.image);
      button->setSelected(true);  // what the password pages do on a tap
      EXPECT_EQ(imageName(button->currentImage()), c.selectedImage);
    }
  }
}

TEST_F(ChinaViewBlocksAppTest, PlaceholderIsShownInTheHintColour) {
  auto row = std::make_shared<TextFieldView>(TextFieldType::normal);
  row->setPlaceholder("请输入验证码");
  const auto& field = *row->textField();
  EXPECT_EQ(field.placeholder, "请输入验证码");
  // Ends the test when the styled text is missing, since the next lines dereference it.
  ASSERT_TRUE(field.attributedPlaceholder.has_value());
  EXPECT_EQ(field.attributedPlaceholder->string, "请输入验证码");
  EXPECT_EQ(field.attributedPlaceholder->colorAt(0), kHintColor());
}

// The count goes from 60 to 59 on the first tick, which needs no clock time. Then 58 ticks lead
// down to 1, and one more brings the title back, so the button is disabled for 58 + 1 = 59 seconds
// of the clock.
TEST_F(ChinaViewBlocksAppTest, CodeButtonIsDisabledForFiftyNineSecondsThenShowsItsTitleAgain) {
  for (const std::string title : {"获取验证码", "安全验证"}) {
    SCOPED_TRACE(title);
    // One row takes the default title and the other is given its own. The second shows that the
    // end of the count-down restores the row's title and not a fixed text.
    auto row = title == "获取验证码" ? std::make_shared<TextFieldView>(TextFieldType::code)
                                     : std::make_shared<TextFieldView>(TextFieldType::code, title);
    const auto button = row->codeBtn();
    EXPECT_EQ(button->currentTitle(), title);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->currentBackgroundImage()->fillColor, kThemeColor());

    row->startCountDown();
    VeskPlatform::MainQueue::shared().drain();  // the first tick comes at once
    EXPECT_EQ(button->currentTitle(), "59秒");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->currentBackgroundImage()->fillColor, kHintColor());
    // A disabled button refuses the tap, so a user cannot ask for a second code while the count
    // runs.
    EXPECT_FALSE(button->tap());
    for (int left = 58; left >= 1; --left) {
      advance(1);
      // Asserted, so that one wrong tick ends the test instead of repeating the failure for each
      // second that is left.
      ASSERT_EQ(button->currentTitle(), std::to_string(left) + "秒");
      ASSERT_EQ(row->count(), left);
    }
    advance(1);
    EXPECT_EQ(button->currentTitle(), title);
    EXPECT_TRUE(button->isEnabled());
    // The count is put back to 60 along with the title; that is why a later start shows 59 again.
    EXPECT_EQ(row->count(), 60);

    advance(120);  // paused: no tick until the next start
    EXPECT_EQ(button->currentTitle(), title);
    row->startCountDown();
    VeskPlatform::MainQueue::shared().drain();
    EXPECT_EQ(button->currentTitle(), "59秒");
  }
}

TEST_F(ChinaViewBlocksAppTest, StartingAgainWhileCountingGoesOnFromTheCurrentCount) {
  auto row = std::make_shared<TextFieldView>(TextFieldType::code);
  row->startCountDown();
  VeskPlatform::MainQueue::shared().drain();
  advance(9);
  EXPECT_EQ(row->codeBtn()->currentTitle(), "50秒");
  row->startCountDown();
  VeskPlatform::MainQueue::shared().drain();
  // The second start ticks at once, as the first did, but from the current count: 50 becomes 49
  // and does not jump back to 59.
  EXPECT_EQ(row->codeBtn()->currentTitle(), "49秒");
  // One second takes off exactly one. If the first start's timer were still running beside the
  // second's, the count would drop by two, to 47.
  advance(1);
  EXPECT_EQ(row->codeBtn()->currentTitle(), "48秒");
  EXPECT_EQ(row->count(), 48);
}

TEST_F(ChinaViewBlocksAppTest, ARowThatIsGoneIsNotTouchedByItsCountDown) {
  auto row = std::make_shared<TextFieldView>(TextFieldType::code);
  const auto button = row->codeBtn();  // kept by someone else, as a page might
  row->startCountDown();
  VeskPlatform::MainQueue::shared().drain();
  row.reset();
  // Longer than the 59 seconds left, so a timer that still reached the button would have put its
  // title back by now. The title stays at the last tick before the row went, and no timer is left
  // waiting.
  advance(70);
  EXPECT_EQ(button->currentTitle(), "59秒");
  EXPECT_EQ(VeskPlatform::MainQueue::shared().pendingTimers(), 0u);
}

TEST(ChinaViewBlocksTest, SegmentSwitchKeepsOneTabSelectedWithTheBarUnderIt) {
  auto segment = std::make_shared<SegmentView>(CGRect{0, 0, 300, 40});
  int ownerTaps = 0;
  // The action is added to a button that the switch already listens to. It must neither replace
  // the switch's own action nor be replaced by it.
  segment->rightBtn()->addAction(UIControlEvent::touchUpInside,
                                 [&](VeskPlatform::UIControl&) { ++ownerTaps; });
  segment->layoutIfNeeded();
  EXPECT_EQ(segment->leftBtn()->frame(), (CGRect{0, 0, 150, 40}));
  EXPECT_EQ(segment->rightBtn()->frame(), (CGRect{150, 0, 150, 40}));
  EXPECT_EQ(segment->line()->frame(), (CGRect{0, 39.5, 300, 0.5}));
  EXPECT_EQ(segment->leftBtn()->tag, 1);
  EXPECT_EQ(segment->rightBtn()->tag, 2);

  // Each tab is also tapped while it is already selected. That must change nothing: a switch that
  // toggled on each tap would fail at the second "left" or the second "right".
  const struct {
    const char* tap;  // "" for the state at creation
    bool leftSelected;
    double barX;
  } steps[] = {{"", true, 0},
               {"left", true, 0},
               {"right", false, 150},
               {"right", false, 150},
               {"left", true, 0}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.tap);
    const std::string tap = step.tap;
    if (!tap.empty()) {
      EXPECT_TRUE((tap == "left" ? segment->leftBtn() : segment->rightBtn())->tap());
    }
    // The bar's frame is read after a layout pass, because the tap's effect on its place shows
    // only then. The bar is half the width, 150, and 2 high at the bottom: 40 - 2 = 38.
    segment->layoutIfNeeded();
    EXPECT_EQ(segment->leftBtn()->isSelected(), step.leftSelected);
    EXPECT_EQ(segment->rightBtn()->isSelected(), !step.leftSelected);
    EXPECT_EQ(segment->indexLine()->frame(), (CGRect{step.barX, 38, 150, 2}));
  }
  // The right tab was tapped twice, the second time while already selected, and the owner hears of
  // both taps.
  EXPECT_EQ(ownerTaps, 2);  // the owner's action runs beside the switch's own
  EXPECT_EQ(segment->leftBtn()->currentTitleColor(), kThemeColor());
  EXPECT_EQ(segment->rightBtn()->currentTitleColor(), kTextColor());
}

// An agreement text with two links, as the pages fill it.
VeskPlatform::AttributedString agreementText() {
  VeskPlatform::AttributedString text;
  text.string = "我已阅读并同意 用户使用协议和隐私政策";
  const std::string terms = "用户使用协议", privacy = "隐私政策";
  // Offsets and lengths count bytes, not characters, because they come from std::string. In UTF-8
  // the seven characters and the space before the first link take 7 * 3 + 1 = 22 bytes, so that
  // link starts at 22 with length 18, and the second starts at 43 with length 12.
  text.links.push_back({text.string.find(terms), terms.size(), "https://example.com/terms"});
  text.links.push_back({text.string.find(privacy), privacy.size(), "https://example.com/privacy"});
  return text;
}

TEST_F(ChinaViewBlocksAppTest, AgreementLineOpensItsLinksAndKeepsTheConsentBox) {
  auto& application = VeskPlatform::UIApplication::shared();
  // The application object is shared and keeps a list of opened addresses, which is compared as a
  // whole below, so it has to start empty.
  VeskPlatform::UIApplicationTesting::reset();
  auto line = std::make_shared<LinkTextView>(CGRect{0, 0, 300, 30});
  line->textPack()->setAttributedText(agreementText());
  line->setupUI(LinkTextView::kWithAgreeBox);
  line->layoutIfNeeded();
  const auto box = line->agreeBtn();
  EXPECT_EQ(box->superview(), line.get());
  // The box of 20 is centred in the height of 30, at (30 - 20) / 2 = 5, and the text gets the
  // remaining 280 of the width.
  EXPECT_EQ(box->frame(), (CGRect{0, 5, 20, 20}));
  EXPECT_EQ(line->textPack()->frame(), (CGRect{20, 0, 280, 30}));

  EXPECT_FALSE(box->isSelected());
  EXPECT_EQ(imageName(box->currentImage()), "china_login_unselected.png");
  EXPECT_TRUE(box->tap());
  EXPECT_TRUE(box->isSelected());
  EXPECT_EQ(imageName(box->currentImage()), "china_login_selected.png");
  EXPECT_TRUE(box->tap());
  EXPECT_FALSE(box->isSelected());
  line->selectAction();  // what the consent prompt's agree button does
  EXPECT_TRUE(box->isSelected());

  // The first character lies before both links, so the tap is not taken and leaves no entry in the
  // list of opened addresses.
  EXPECT_FALSE(line->textPack()->tapCharacter(0));
  EXPECT_TRUE(line->textPack()->tapLink("隐私政策"));
  EXPECT_TRUE(line->textPack()->tapLink("用户使用协议"));
  // The addresses stand in the order of the taps, which is the reverse of their order in the text.
  EXPECT_EQ(application.openedURLs(),
            (std::vector<std::string>{"https://example.com/privacy", "https://example.com/terms"}));
  VeskPlatform::UIApplicationTesting::reset();
}

TEST(ChinaViewBlocksTest, AgreementLineWithoutBoxOrOfAnUnknownKind) {
  auto textOnly = std::make_shared<LinkTextView>(CGRect{0, 0, 300, 30});
  textOnly->setupUI(LinkTextView::kTextOnly);
  textOnly->layoutIfNeeded();
  EXPECT_EQ(textOnly->textPack()->frame(), (CGRect{0, 0, 300, 30}));
  EXPECT_EQ(textOnly->subviews().size(), 1u);
  EXPECT_FALSE(textOnly->agreeBtn()->isSelected());  // made on reading, never shown
  EXPECT_EQ(textOnly->agreeBtn()->superview(), nullptr);

  auto unknown = std::make_shared<LinkTextView>(CGRect{0, 0, 300, 30});
  // For a kind it does not know, the line still holds its text view but sets no constraints on it,
  // so the text gets no place from the layout.
  unknown->setupUI(2);
  EXPECT_EQ(unknown->subviews().size(), 1u);
  EXPECT_TRUE(unknown->textPack()->constraints().empty());
}

// Writes down what the history list reports, as "select <row>" and "delete <row>".
class ListOwner : public HistoryListViewDelegate {
 public:
  void didSelectRowAtIndexWithIndex(std::size_t index) override {
    calls.push_back("select " + std::to_string(index));
  }
  void deleteOneAtIndexWithIndex(std::size_t index) override {
    calls.push_back("delete " + std::to_string(index));
  }
  std::vector<std::string> calls;
};

// The account service is shared by the whole process. The inherited process of its own gives each
// test a history holding only the accounts it adds itself.
class HistoryListTest : public ChinaViewBlocksAppTest {
 protected:
  // Remembers the accounts, the last one newest.
  static void remember(const std::vector<std::string>& passports) {
    for (const auto& passport : passports) {
      auto user = std::make_shared<CHUserModel>();
      user->setPassportID(passport);
      user->setToken("token-" + passport);
      CHAccountService::shared().addHistoryUser(user);
    }
  }
  static std::vector<std::string> rowTexts(const VeskPlatform::UITableView& table) {
    std::vector<std::string> out;
    for (std::size_t row = 0; row < table.numberOfRows(); ++row)
      out.push_back(table.cellForRow(row)->textLabel()->text());
    return out;
  }
  static std::shared_ptr<UIButton> deleteButton(const VeskPlatform::UITableView& table,
                                                std::size_t row) {
    // Takes the first button found in the row's content, and null when there is none. A second
    // button added to the cell ahead of the delete button would be picked instead.
    for (const auto& view : table.cellForRow(row)->contentView()->subviews())
      if (auto button = std::dynamic_pointer_cast<UIButton>(view)) return button;
    return nullptr;
  }

  // The height of 175 is five rows of 35, so the five accounts that the longer tests remember are
  // all in sight after a layout.
  std::shared_ptr<HistoryListView> list = std::make_shared<HistoryListView>(CGRect{0, 0, 300, 175});
  std::shared_ptr<ListOwner> owner = std::make_shared<ListOwner>();
};

TEST_F(HistoryListTest, WithoutRememberedAccountsTheListIsEmpty) {
  list->tableview()->reloadData();
  EXPECT_EQ(list->tableview()->numberOfRows(), 0u);
}

TEST_F(HistoryListTest, RowsShowTheAccountsNewestFirstAndReportTheirIndex) {
  remember({"a1", "a2", "a3", "a4", "a5"});
  list->delegate = owner;
  auto& table = *list->tableview();
  table.reloadData();
  list->layoutIfNeeded();
  EXPECT_EQ(table.frame(), (CGRect{0, 0, 300, 175}));
  EXPECT_EQ(rowTexts(table), (std::vector<std::string>{"a5", "a4", "a3", "a2", "a1"}));
  EXPECT_EQ(table.cellForRow(2)->frame(), (CGRect{0, 70, 300, 35}));
  const auto button = deleteButton(table, 2);
  ASSERT_NE(button, nullptr);
  // The button is a square of 35 that ends 10 before the right edge: 300 - 10 - 35 = 255.
  EXPECT_EQ(button->frame(), (CGRect{255, 0, 35, 35}));
  EXPECT_EQ(imageName(button->currentImage()), "china_login_close.png");

  // The list only reports the tap. Removing the account and reloading the table are left to the
  // owner, as the steps below do.
  EXPECT_TRUE(button->tap());
  EXPECT_TRUE(list->tableview()->selectRow(1));
  EXPECT_EQ(owner->calls, (std::vector<std::string>{"delete 2", "select 1"}));

  // The owner deletes the first account and reloads: the second one moves up.
  CHAccountService::shared().removeHistoryUser(0);
  list->tableview()->reloadData();
  EXPECT_EQ(rowTexts(table), (std::vector<std::string>{"a4", "a3", "a2", "a1"}));
  // After the reload the index reported is the row's new place: "a4" was row 1 and now reports 0.
  EXPECT_TRUE(deleteButton(table, 0)->tap());
  EXPECT_EQ(owner->calls.back(), "delete 0");
}

TEST_F(HistoryListTest, WithoutADelegateTapsDoNothing) {
  remember({"a1", "a2"});
  list->tableview()->reloadData();
  list->layoutIfNeeded();  // the rows in sight are made
  EXPECT_TRUE(list->tableview()->selectRow(0));
  EXPECT_TRUE(deleteButton(*list->tableview(), 1)->tap());

  list->delegate = owner;
  // The list does not keep its delegate alive, so this leaves it with an expired one. Taps must
  // then behave as if none had been set.
  owner.reset();  // a delegate that is gone
  EXPECT_TRUE(list->tableview()->selectRow(0));
  EXPECT_TRUE(deleteButton(*list->tableview(), 1)->tap());
  // The delete button was tapped twice and both accounts are still there: without an owner to act
  // on the report, nothing is removed.
  EXPECT_EQ(CHAccountService::shared().historyUserArr().size(), 2u);
}

TEST_F(HistoryListTest, RowsLeftOverFromALongerHistoryReportNothing) {
  remember({"a1", "a2", "a3", "a4", "a5"});
  list->delegate = owner;
  list->tableview()->reloadData();
  list->layoutIfNeeded();  // the rows in sight are made
  // The history shrinks before the owner reloads the table.
  CHAccountService::shared().removeHistoryUser(0);
  CHAccountService::shared().removeHistoryUser(0);
  // The table keeps the row count of its last reload, so five rows now stand over three accounts.
  // The checks below depend on that gap.
  ASSERT_EQ(list->tableview()->numberOfRows(), 5u);

  // The buttons of rows 4 and 3 still take the tap, but with three accounts left the valid indices
  // are 0 to 2, so nothing is reported. An owner that used such an index would reach past the end
  // of the history.
  EXPECT_TRUE(deleteButton(*list->tableview(), 4)->tap());
  EXPECT_TRUE(deleteButton(*list->tableview(), 3)->tap());
  list->tableview()->selectRow(4);
  list->tableview()->selectRow(3);
  EXPECT_TRUE(owner->calls.empty());
  // Row 2 is the last index still valid, which shows that the bound is exact and that leftover
  // rows do not silence the others.
  deleteButton(*list->tableview(), 2)->tap();
  list->tableview()->selectRow(2);
  EXPECT_EQ(owner->calls, (std::vector<std::string>{"delete 2", "select 2"}));
}

TEST_F(HistoryListTest, ACellKeptAfterItsListIsGoneDoesNothing) {
  remember({"a1"});
  list->delegate = owner;
  list->tableview()->reloadData();
  list->layoutIfNeeded();  // the rows in sight are made
  const auto button = deleteButton(*list->tableview(), 0);
  const auto table = list->tableview();
  // The button and the table are held separately and outlive the list. The owner is alive too, so
  // an empty record means that the report ended at the missing list and not at a missing owner.
  list.reset();
  EXPECT_TRUE(button->tap());
  table->selectRow(0);
  EXPECT_TRUE(owner->calls.empty());
}

TEST_F(ChinaViewBlocksAppTest, BlocksShowUpInAPagesOutline) {
  auto panel = std::make_shared<UIView>(CGRect{0, 0, 340, 450});
  auto segment = std::make_shared<SegmentView>(CGRect{0, 0, 340, 40});
  segment->leftBtn()->setTitle("账号登录");
  segment->rightBtn()->setTitle("快速登录");
  auto code = std::make_shared<TextFieldView>(TextFieldType::code);
  code->setFrame({20, 60, 300, 35});
  code->setPlaceholder("请输入验证码");
  auto password = std::make_shared<TextFieldView>(TextFieldType::password);
  password->setFrame({20, 105, 300, 35});
  // The field is marked as secure before it gets its text. The last check relies on this mark: the
  // outline must not print what such a field holds.
  password->textField()->secureTextEntry = true;
  password->textField()->setText("secret-pw");
  auto submit = std::make_shared<CommonButton>(CGRect{20, 150, 300, 40});
  submit->setTitle("确定提交");
  auto separator = std::make_shared<OrLine>(CGRect{20, 200, 300, 10});
  auto agreement = std::make_shared<LinkTextView>(CGRect{20, 410, 300, 30});
  agreement->textPack()->setAttributedText(agreementText());
  agreement->setupUI(LinkTextView::kWithAgreeBox);
  const std::vector<std::shared_ptr<UIView>> blocks{segment, code,      password,
                                                    submit,  separator, agreement};
  for (const auto& view : blocks) panel->addSubview(view);
  // The outline prints frames, so the layout has to run before the snapshot is taken.
  panel->layoutIfNeeded();
  EXPECT_TRUE(panel->layoutWarnings().empty());

  const auto text = VeskPlatform::outline(panel->snapshot());
  for (const char* shown :
       {"SegmentView (0,0 340x40)", "\"账号登录\" selected", "\"快速登录\"",
        "TextFieldView (20,60 300x35)", "placeholder \"请输入验证码\"", "\"获取验证码\"",
        "CommonButton (20,150 300x40) \"确定提交\"", "OrLine (20,200 300x10)", "\"or\"",
        "LinkTextView (20,410 300x30)", "\"我已阅读并同意 用户使用协议和隐私政策\""}) {
    // Each text is looked for on its own, so the order and nesting of the outline are left open.
    // On a failure the whole outline is printed with the missing text.
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  }
  EXPECT_EQ(text.find("secret-pw"), std::string::npos) << text;
}

}  // namespace
