/*
 * Acts on controls the way a player or a script would (tap, type, tap a link, select a row) and
 * compares what they then show and whom they asked. Handlers, delegates and data sources here
 * write their calls into lists, so that order, refusals and calls that must not happen can be
 * checked. The tests own these helpers, and some drop them to see that a control carries on
 * without them. The keyboard and the opened addresses are shared by the process, so the tests that
 * check them reset them first.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIApplicationTesting.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UIKeyboardTesting.h"
#include "platform/uikit/UIProgressView.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UITextView.h"
#include "support/TestApp.h"

using namespace VeskPlatform;

namespace {
// Three different colours, so that a value taken from the wrong state fails the comparison.
const UIColor kBlue{0, 0, 1, 1};
const UIColor kGrey{0.5, 0.5, 0.5, 1};
const UIColor kWhite{1, 1, 1, 1};
}  // namespace

TEST(UIKitControls, AButtonShowsTheValuesOfItsStateAndFallsBackToNormal) {
  auto button = std::make_shared<UIButton>();
  button->setTitle("获取验证码");
  // With no state given, a value is set for the normal state, the one the others fall back to.
  button->setTitleColor(kWhite);
  button->setBackgroundImage(UIImage::filled(kBlue));
  button->setBackgroundImage(UIImage::filled(kGrey), UIControlState::disabled);
  button->setTitleColor(kBlue, UIControlState::selected);
  button->setImage(UIImage::filled(kGrey, 20, 20), UIControlState::selected);

  struct Case {
    bool enabled, selected;
    std::string title;
    UIColor titleColor, background;
    bool image;
  };
  // Each value falls back on its own. Enabled and selected: the title colour and the image have
  // selected values, while the title and the background come from normal. Disabled and selected:
  // just the background has a disabled value (grey); the title colour goes back to normal's white,
  // not to selected's blue, and no image is shown.
  const std::vector<Case> cases = {
      {true, false, "获取验证码", kWhite, kBlue, false},
      {true, true, "获取验证码", kBlue, kBlue, true},
      {false, false, "获取验证码", kWhite, kGrey, false},
      {false, true, "获取验证码", kWhite, kGrey, false},  // disabled wins over selected
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.enabled) + "/" + std::to_string(c.selected));
    // One button goes through the cases, so both flags are set each time and nothing is left from
    // the case before.
    button->setEnabled(c.enabled);
    button->setSelected(c.selected);
    EXPECT_EQ(button->currentTitle(), c.title);
    EXPECT_EQ(button->currentTitleColor(), c.titleColor);
    EXPECT_EQ(button->currentBackgroundImage()->fillColor, c.background);
    EXPECT_EQ(button->currentImage().has_value(), c.image);
  }
  // A title of its own for the disabled state, as a count-down shows.
  button->setTitle("59秒", UIControlState::disabled);
  // The last case left the button selected as well, so this title also wins over the selected
  // state; both flags are put back below.
  button->setEnabled(false);
  EXPECT_EQ(button->currentTitle(), "59秒");
  button->setEnabled(true);
  button->setSelected(false);
  EXPECT_EQ(button->currentTitle(), "获取验证码");
}

TEST(UIKitControls, TapsRunTheActionsInOrderOnlyWhenTheControlTakesTouches) {
  auto parent = std::make_shared<UIView>();
  auto button = std::make_shared<UIButton>();
  parent->addSubview(button);
  std::vector<std::string> log;
  button->addAction(UIControlEvent::touchUpInside, [&](UIControl&) { log.push_back("first"); });
  // The value returned names this one action, so it can be removed later without touching the
  // others of its event.
  const auto second =
      button->addAction(UIControlEvent::touchUpInside, [&](UIControl&) { log.push_back("second"); });
  button->addAction(UIControlEvent::touchDown, [&](UIControl&) { log.push_back("down"); });

  // A tap sends touchDown and then touchUpInside, so "down" comes first though it was added last;
  // within an event the order of adding holds.
  EXPECT_TRUE(button->tap());
  EXPECT_EQ(log, (std::vector<std::string>{"down", "first", "second"}));

  button->removeAction(second);
  log.clear();
  // Sends a single event, without the touchDown of a tap, and so "down" is missing from the log.
  button->sendActions(UIControlEvent::touchUpInside);
  EXPECT_EQ(log, (std::vector<std::string>{"first"}));

  // A player cannot tap a disabled control, one without interaction or one that is not shown.
  const std::vector<std::function<void(bool)>> blockers = {
      [&](bool on) { button->setEnabled(!on); },
      [&](bool on) { button->userInteractionEnabled = !on; },
      [&](bool on) { parent->userInteractionEnabled = !on; },
      [&](bool on) { button->hidden = on; },
      [&](bool on) { parent->alpha = on ? 0 : 1; },
  };
  for (std::size_t i = 0; i < blockers.size(); ++i) {
    SCOPED_TRACE(i);
    log.clear();
    // One obstacle at a time: it is lifted again before the next, and the tap that then works
    // shows that it alone had stopped the first. That second tap writes to the log, which is why
    // each round starts by clearing it.
    blockers[i](true);
    EXPECT_FALSE(button->tap());
    EXPECT_TRUE(log.empty());
    blockers[i](false);
    EXPECT_TRUE(button->tap());
  }
}

TEST(UIKitControls, AnActionTargetIsHeldWeaklyAndAnActionMayDestroyTheControlsOwner) {
  struct Page {
    std::shared_ptr<UIButton> button = std::make_shared<UIButton>();
    int taps = 0;
    void onTap(UIButton&) { ++taps; }
  };
  auto page = std::make_shared<Page>();
  // A second owner, so that the button outlives its page and can be tapped after it.
  auto button = page->button;
  // The page owns the button, so an action that owned the page would make a ring, and neither
  // would ever be freed.
  button->addTarget(std::weak_ptr<Page>(page), &Page::onTap, UIControlEvent::touchUpInside);
  button->tap();
  EXPECT_EQ(page->taps, 1);
  page.reset();
  button->tap();  // the page is gone: nothing runs, nothing crashes

  // An action that drops the last owner of its own button.
  auto holder = std::make_shared<UIView>();
  auto closing = std::make_shared<UIButton>();
  holder->addSubview(closing);
  bool ran = false;
  closing->addAction(UIControlEvent::touchUpInside, [&](UIControl& sender) {
    // Destroys the parent view, and with it the parent's hold on the button, in the middle of the
    // button's own tap.
    holder.reset();
    ran = sender.isEnabled();  // still alive while its actions run
  });
  std::weak_ptr<UIButton> weakClosing = closing;
  // From here the parent view is the button's one lasting owner, which the action drops; the
  // expiry checked at the end shows that no action or list still holds it.
  closing.reset();
  weakClosing.lock()->tap();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(weakClosing.expired());
}

namespace {
// Records what the field asks and refuses digits beyond a limit, like a phone number field.
struct LimitingDelegate : UITextFieldDelegate {
  // One list for the different questions, so that their order can be compared too.
  std::vector<std::string> calls;
  std::size_t limit = 4;
  bool allowEnd = true;
  bool textFieldShouldBeginEditing(UITextField&) override {
    calls.push_back("shouldBegin");
    return true;
  }
  void textFieldDidBeginEditing(UITextField&) override { calls.push_back("didBegin"); }
  bool textFieldShouldEndEditing(UITextField&) override {
    calls.push_back("shouldEnd");
    return allowEnd;
  }
  void textFieldDidEndEditing(UITextField&) override { calls.push_back("didEnd"); }
  // Asked before the text changes, with the range to replace: an insertion has length 0, a
  // deletion an empty replacement. The question is noted even when the answer is no.
  bool shouldChangeCharacters(UITextField& field, std::size_t location, std::size_t length,
                              const std::string& replacement) override {
    calls.push_back("change " + std::to_string(location) + "+" + std::to_string(length) + " '" +
                    replacement + "'");
    // Counts bytes, which equals characters for digits. Typing "5" after "1234" gives 4 - 0 + 1 =
    // 5, over the limit of 4; deleting one gives 4 - 1 + 0 = 3. Subtracting first does not wrap
    // below zero, as the range lies within the text.
    return field.text().size() - length + replacement.size() <= limit;
  }
  bool textFieldShouldClear(UITextField&) override {
    calls.push_back("shouldClear");
    return true;
  }
};
}  // namespace

TEST(UIKitControls, TypingGoesThroughTheDelegateLikeAKeyboard) {
  VeskTesting::TestApp app;
  // Whether the keyboard is visible is kept for the whole process, so an earlier test could have
  // left it up.
  UIKeyboardTesting::reset();
  auto field = std::make_shared<UITextField>();
  auto delegate = std::make_shared<LimitingDelegate>();
  field->setDelegate(delegate);
  int changes = 0;
  field->addAction(UIControlEvent::editingChanged, [&](UIControl&) { ++changes; });

  // Typing takes the focus first, then offers one character at a time and returns how many were
  // accepted. The fifth is asked about at 4+0 and refused, so the text and the count of changes
  // stay at four.
  EXPECT_EQ(field->type("12345"), 4u);
  EXPECT_EQ(field->text(), "1234");
  EXPECT_EQ(changes, 4);
  EXPECT_TRUE(field->isFirstResponder());
  EXPECT_TRUE(UIKeyboard::isVisible());
  EXPECT_EQ(delegate->calls,
            (std::vector<std::string>{"shouldBegin", "didBegin", "change 0+0 '1'", "change 1+0 '2'",
                                      "change 2+0 '3'", "change 3+0 '4'", "change 4+0 '5'"}));

  delegate->calls.clear();
  // Removing the last of four characters is asked as the range 3+1 with nothing in its place.
  EXPECT_TRUE(field->deleteBackward());
  EXPECT_EQ(field->text(), "123");
  EXPECT_FALSE(field->clear());  // no clear button is shown
  field->clearButtonMode = UITextFieldViewMode::whileEditing;
  // The field still has the focus from the typing, so whileEditing shows the button. Clearing asks
  // shouldClear alone, not about the characters; the refused call above asked nothing.
  EXPECT_TRUE(field->clear());
  EXPECT_EQ(field->text(), "");
  EXPECT_EQ(delegate->calls,
            (std::vector<std::string>{"change 3+1 ''", "shouldClear"}));

  // Setting the text in code asks nobody.
  delegate->calls.clear();
  // Nine digits get past the delegate's limit of four, which holds for typing alone.
  field->setText("123456789");
  EXPECT_TRUE(delegate->calls.empty());

  // A delegate may keep the focus; ending editing by force takes it anyway.
  delegate->allowEnd = false;
  EXPECT_FALSE(field->resignFirstResponder());
  EXPECT_TRUE(field->isFirstResponder());
  // The field gets a parent just now, since editing is ended through a view above it, which has to
  // find the field with the focus among its subviews.
  auto page = std::make_shared<UIView>();
  page->addSubview(field);
  EXPECT_TRUE(page->endEditing(true));
  EXPECT_FALSE(field->isFirstResponder());
  EXPECT_FALSE(UIKeyboard::isVisible());

  // Multi-byte characters are typed and deleted whole.
  auto plain = std::make_shared<UITextField>();
  // Three characters in seven bytes: the count is of characters. The two deletions take "a" and
  // then the three bytes of "号", and a whole "账" is left.
  EXPECT_EQ(plain->type("账号a"), 3u);
  EXPECT_TRUE(plain->deleteBackward());
  EXPECT_TRUE(plain->deleteBackward());
  EXPECT_EQ(plain->text(), "账");
}

TEST(UIKitControls, ASecureFieldNeverShowsItsText) {
  auto field = std::make_shared<UITextField>();
  field->placeholder = "请输入密码";
  // Takes a new snapshot at each call, so that later checks see the field as it is then.
  auto shown = [&] { return field->snapshot(); };
  EXPECT_EQ(shown().placeholder, "请输入密码");
  field->secureTextEntry = true;
  // Four characters in eight bytes, shown as four dots: one for a character, not for a byte.
  field->type("pw密码");
  const auto node = shown();
  EXPECT_EQ(node.text, "••••");
  EXPECT_TRUE(node.placeholder.empty());
  EXPECT_EQ(field->displayedText(), "••••");
  EXPECT_EQ(field->text(), "pw密码");  // the owner still reads what was typed
  field->secureTextEntry = false;
  EXPECT_EQ(shown().text, "pw密码");
  // Gives up the focus that typing took, as the keyboard's state outlives this test.
  field->resignFirstResponder();
}

namespace {
struct LinkDelegate : UITextViewDelegate {
  std::vector<std::string> asked;
  bool allow = true;
  // Returning false tells the view not to open the address; the question is recorded either way.
  bool shouldInteractWithURL(UITextView&, const URL& url, std::size_t, std::size_t) override {
    asked.push_back(url.absoluteString());
    return allow;
  }
};
}  // namespace

TEST(UIKitControls, TappingALinkOpensItsAddressUnlessTheDelegateHandlesIt) {
  VeskPlatform::UIApplicationTesting::reset();
  auto view = std::make_shared<UITextView>();
  AttributedString text;
  text.string = "我已阅读并同意 用户使用协议和隐私政策 用户使用协议";
  // Positions and lengths of links are in bytes, as find() and size() give them: six of these
  // characters make a length of 18.
  const auto service = text.string.find("用户使用协议");
  const auto privacy = text.string.find("隐私政策");
  text.links.push_back({service, std::string("用户使用协议").size(), "https://help.example.com/a?name=x"});
  text.links.push_back({privacy, std::string("隐私政策").size(), "https://help.example.com/p"});
  view->setAttributedText(text);

  // The first occurrence is the link; the later plain one is not.
  EXPECT_TRUE(view->tapLink("用户使用协议"));
  EXPECT_TRUE(view->tapLink("隐私政策"));
  EXPECT_FALSE(view->tapLink("我已阅读"));
  // A tap at a byte position in the second occurrence of the same words, which no link's range
  // covers.
  EXPECT_FALSE(view->tapCharacter(text.string.rfind("用户使用协议")));
  EXPECT_EQ(UIApplication::shared().openedURLs(),
            (std::vector<std::string>{"https://help.example.com/a?name=x",
                                      "https://help.example.com/p"}));

  auto delegate = std::make_shared<LinkDelegate>();
  delegate->allow = false;
  view->setDelegate(delegate);
  // True means that a link was hit, not that its address was opened: the delegate was asked and
  // refused, and the count of opened addresses stays at two.
  EXPECT_TRUE(view->tapLink("隐私政策"));
  EXPECT_EQ(delegate->asked, (std::vector<std::string>{"https://help.example.com/p"}));
  EXPECT_EQ(UIApplication::shared().openedURLs().size(), 2u);

  // A link whose text is no address opens nothing.
  view->setDelegate({});
  AttributedString bad;
  bad.string = "bad link";
  // Covers the bytes 0 to 2, the word "bad".
  bad.links.push_back({0, 3, "not an address"});
  view->setAttributedText(bad);
  EXPECT_TRUE(view->tapLink("bad"));
  EXPECT_EQ(UIApplication::shared().openedURLs().size(), 2u);
  VeskPlatform::UIApplicationTesting::reset();
}

namespace {
struct Rows : UITableViewDataSource, UITableViewDelegate {
  std::vector<std::string> items;
  std::vector<std::size_t> selected;
  std::size_t numberOfRows(UITableView&) override { return items.size(); }
  std::shared_ptr<UITableViewCell> cellForRow(UITableView&, std::size_t row) override {
    auto cell = std::make_shared<UITableViewCell>(UITableViewCell::Style::defaultStyle, "cell");
    cell->textLabel()->setText(items.at(row));
    return cell;
  }
  // Only the first row has a height of its own; nothing returned means the table's rowHeight.
  std::optional<double> heightForRow(UITableView&, std::size_t row) override {
    return row == 0 ? std::optional<double>(50) : std::nullopt;
  }
  void didSelectRow(UITableView&, std::size_t row) override { selected.push_back(row); }
};
}  // namespace

TEST(UIKitControls, ATableShowsItsDataSourcesRowsAndReportsSelections) {
  auto rows = std::make_shared<Rows>();
  rows->items = {"alice", "bob", "carol"};
  auto table = std::make_shared<UITableView>(CGRect{0, 0, 200, 300});
  table->rowHeight = 35;
  table->setDataSource(rows);
  table->setDelegate(rows);
  table->layoutIfNeeded();  // the first layout loads the rows
  ASSERT_EQ(table->numberOfRows(), 3u);
  EXPECT_EQ(table->cellForRow(2)->textLabel()->text(), "carol");
  // Row 1 starts below the 50 of row 0 and takes the table's 35; the whole content is 50 + 35 + 35
  // = 120.
  EXPECT_EQ(table->cellForRow(1)->frame(), (CGRect{0, 50, 200, 35}));
  EXPECT_DOUBLE_EQ(table->contentHeight(), 120);
  EXPECT_EQ(table->cellForRow(3), nullptr);

  EXPECT_TRUE(table->selectRow(1));
  // One past the last row: refused, and the delegate is not told, as the list below holds just row
  // 1.
  EXPECT_FALSE(table->selectRow(3));
  EXPECT_EQ(rows->selected, (std::vector<std::size_t>{1}));

  rows->items.erase(rows->items.begin());
  table->reloadData();
  EXPECT_EQ(table->numberOfRows(), 2u);
  EXPECT_EQ(table->cellForRow(0)->textLabel()->text(), "bob");

  // Without a data source (or once it is gone) the table is empty.
  rows.reset();
  table->reloadData();
  EXPECT_EQ(table->numberOfRows(), 0u);
  EXPECT_FALSE(table->selectRow(0));
}

// A list far longer than the screen: the table asks its data source for the cells of the rows in
// sight only (what the root shows, less what a clipping ancestor cuts, moved by the transforms),
// none while hidden, and the rows that come into sight at the next layout.
TEST(UIKitControls, ATableMakesTheCellsOfTheRowsInSightOnly) {
  struct CountingRows : UITableViewDataSource {
    std::size_t numberOfRows(UITableView&) override { return 1000; }
    std::shared_ptr<UITableViewCell> cellForRow(UITableView&, std::size_t row) override {
      // Noting the row at each request shows both which cells were made and whether one was made
      // twice.
      made.push_back(row);
      return std::make_shared<UITableViewCell>();
    }
    std::vector<std::size_t> made;
  };
  // The rows made, in order, for a 35-point row table of 35,000 points (as tall as its rows) at
  // the top of a screen `screenHeight` high, inside a box that clips or not.
  struct Case {
    const char* what;
    double screenHeight;
    double boxHeight;
    bool boxClips;
    CGAffineTransform boxTransform;
    bool hidden;
    std::size_t first, end;  // the rows made: first to end - 1
  };
  // The rows made are those that overlap the sight by some part. With 35-point rows, a height of
  // 211 reaches one point into row 6, while 210 ends where row 6 begins, so it stays out. Moved up
  // by 70, the sight is 70 to 280: rows 2 to 7. Moved up by 69, it is 69 to 279, and the last
  // point of row 1 still shows. Moved down by 70, 140 points are left: rows 0 to 3.
  const Case cases[] = {
      {"a row just in sight at the bottom", 211, 35000, false, {}, false, 0, 7},
      {"a row that starts at the bottom edge", 210, 35000, false, {}, false, 0, 6},
      {"a clipping box ends the sight", 390, 100, true, {}, false, 0, 3},
      {"a box that does not clip", 390, 100, false, {}, false, 0, 12},
      {"a box moved up shows later rows", 210, 35000, false, CGAffineTransform::translation(0, -70),
       false, 2, 8},
      {"a box moved up to a row's edge", 210, 35000, false, CGAffineTransform::translation(0, -69),
       false, 1, 8},
      {"a box moved down shows fewer rows", 210, 35000, false,
       CGAffineTransform::translation(0, 70), false, 0, 4},
      {"a hidden table", 390, 35000, false, {}, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto rows = std::make_shared<CountingRows>();
    auto screen = std::make_shared<UIView>(CGRect{0, 0, 300, c.screenHeight});
    auto box = std::make_shared<UIView>(CGRect{0, 0, 300, c.boxHeight});
    box->clipsToBounds = c.boxClips;
    box->transform = c.boxTransform;
    auto table = std::make_shared<UITableView>(CGRect{0, 0, 300, 35000});
    table->rowHeight = 35;
    table->hidden = c.hidden;
    table->setDataSource(rows);
    screen->addSubview(box);
    box->addSubview(table);
    // Layout starts at the topmost view, once the tree is whole: the sight depends on the screen's
    // height and on the box's clipping and transform.
    screen->layoutIfNeeded();
    std::vector<std::size_t> expected;
    for (std::size_t row = c.first; row < c.end; ++row) expected.push_back(row);
    EXPECT_EQ(rows->made, expected);
    // The count and the height come from the data source and rowHeight (1000 x 35), not from the
    // cells made, so they hold even for the hidden table.
    EXPECT_EQ(table->numberOfRows(), 1000u);
    EXPECT_DOUBLE_EQ(table->contentHeight(), 35000);
    for (std::size_t row = 0; row < 1000; ++row) {
      // A row out of sight has no cell to give: callers must be ready for null even when the row
      // exists.
      EXPECT_EQ(table->cellForRow(row) != nullptr, c.first <= row && row < c.end) << row;
    }
  }

  // Shown later, then moved: each layout makes the rows that came into sight, once each; a reload
  // forgets them. A tap on a row out of sight (made by a script) still reaches the delegate.
  struct Taps : UITableViewDelegate {
    void didSelectRow(UITableView&, std::size_t row) override { selected.push_back(row); }
    std::vector<std::size_t> selected;
  };
  auto rows = std::make_shared<CountingRows>();
  auto taps = std::make_shared<Taps>();
  auto screen = std::make_shared<UIView>(CGRect{0, 0, 300, 100});
  auto table = std::make_shared<UITableView>(CGRect{0, 0, 300, 35000});
  table->rowHeight = 35;
  table->hidden = true;
  table->setDataSource(rows);
  table->setDelegate(taps);
  screen->addSubview(table);
  // Reloading while hidden asks for no cell, and neither does the layout after it.
  table->reloadData();
  screen->layoutIfNeeded();
  EXPECT_TRUE(rows->made.empty());
  table->hidden = false;
  screen->layoutIfNeeded();
  // 100 points show rows 0 and 1 and most of row 2, which spans 70 to 105.
  EXPECT_EQ(rows->made, (std::vector<std::size_t>{0, 1, 2}));
  table->transform = CGAffineTransform::translation(0, -35);
  screen->layoutIfNeeded();
  // The sight is now 35 to 135, which brings in row 3 (105 to 140). Rows 1 and 2 keep their cells
  // and are not asked for again.
  EXPECT_EQ(rows->made, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_TRUE(table->selectRow(500));
  EXPECT_EQ(taps->selected, (std::vector<std::size_t>{500}));
  // Selecting a row does not make its cell; the count of cells made stays at four as well.
  EXPECT_EQ(table->cellForRow(500), nullptr);
  EXPECT_EQ(rows->made.size(), 4u);
  table->reloadData();
  // The reload asks at once, with no layout call, for the rows in sight now. Row 0 has been moved
  // out, so it is not made again.
  EXPECT_EQ(rows->made, (std::vector<std::size_t>{0, 1, 2, 3, 1, 2, 3}));
}

TEST(UIKitControls, ImagesComeFromTheBundleOrAColourAndAMissingOneIsNothing) {
  VeskTesting::TestApp app;
  // A 2 x 3 PNG header is all the loader reads.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x03\x08\x06\0\0\0", 29);
  app.writeBundleFile("Res.bundle/china_login_close.png", png);
  const auto folder = app.bundlePath() + "/Res.bundle";
  // The name has no extension; the path checked below ends in ".png".
  auto image = UIImageView::imageNamed(folder, "china_login_close");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 2);
  EXPECT_EQ(image->height, 3);
  EXPECT_FALSE(UIImageView::imageNamed(folder, "missing").has_value());
  // This path leads to the file that was just loaded, so it is the way up through ".." that is
  // refused, not a missing file.
  EXPECT_FALSE(UIImageView::imageNamed(folder, "../Res.bundle/china_login_close").has_value());

  UIImageView view(UIImageView::imageNamed(folder, "missing"));
  // With no image the view still has a size of its own, zero by zero, rather than none, which
  // would make this dereference invalid.
  EXPECT_EQ(*view.intrinsicContentSize(), (CGSize{0, 0}));
  EXPECT_TRUE(view.snapshot().imagePath.empty());
  view.image = image;
  EXPECT_EQ(view.snapshot().imagePath, folder + "/china_login_close.png");
  // A filled image has no file, so the snapshot gives its colour in place of a path.
  view.image = UIImage::filled(kBlue);
  EXPECT_EQ(view.snapshot().imageColour->blue, 1);
}

TEST(UIKitControls, AProgressBarIsClampedAndDrawnAsAFilledPart) {
  auto bar = std::make_shared<UIProgressView>(CGRect{0, 0, 200, 4});
  const std::vector<std::pair<double, double>> cases = {
      {0.25, 0.25}, {-1, 0}, {2, 1}, {std::nan(""), 0}};
  for (const auto& [given, kept] : cases) {
    // NaN needs care of its own: comparisons with it are false, so a plain clamp between 0 and 1
    // would let it through to the bar's width.
    bar->setProgress(given);
    EXPECT_DOUBLE_EQ(bar->progress(), kept);
  }
  bar->setProgress(0.25);
  const auto node = bar->snapshot();
  ASSERT_EQ(node.children.size(), 1u);
  // A quarter of the bar's 200 points.
  EXPECT_DOUBLE_EQ(node.children[0].frame.width, 50);
}
