#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VeskPlatform/uikit/PlayerHands.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/MainQueue.h"
#include "platform/kits/FacebookShareKit.h"
#include "platform/uikit/UIActivityViewController.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UITextField.h"
#include "support/TestApp.h"

using namespace VeskPlatform;
using Outcome = PlayerHands::Outcome;

namespace {

class Page : public UIViewController {
 public:
  std::string typeName() const override { return "Page"; }
};

// A list of two remembered accounts; remembers the row the player picked.
class Accounts : public UITableViewDataSource, public UITableViewDelegate {
 public:
  std::optional<std::size_t> picked;
  std::size_t numberOfRows(UITableView&) override { return 2; }
  std::shared_ptr<UITableViewCell> cellForRow(UITableView&, std::size_t row) override {
    auto cell = std::make_shared<UITableViewCell>();
    cell->textLabel()->setText(row == 0 ? "13900139000" : "13900139001");
    return cell;
  }
  void didSelectRow(UITableView&, std::size_t row) override { picked = row; }
};

// The game's screen with a login form on it: every kind of view a player's hands meet.
class PlayerHandsTest : public VeskTesting::AppTest {
 protected:
  void SetUp() override {
    login->accessibilityIdentifier = "loginBtn";
    login->setTitle("登录");
    login->addAction(UIControlEvent::touchUpInside, [this](UIControl&) { ++logins; });
    code->accessibilityIdentifier = "codeBtn";
    code->setEnabled(false);
    hidden->accessibilityIdentifier = "hiddenBtn";
    hidden->hidden = true;
    title->accessibilityIdentifier = "titleLabel";
    title->setText("账号登录");
    account->accessibilityIdentifier = "accountField";
    password->placeholder = "请输入密码";
    password->secureTextEntry = true;
    // A list makes the rows it shows only: it sits on the game's screen with room for both rows.
    game->view()->setFrame({0, 0, 400, 300});
    list->setFrame({0, 100, 300, 150});
    list->setDataSource(accounts);
    list->setDelegate(accounts);
    list->reloadData();
    for (std::shared_ptr<UIView> view : std::vector<std::shared_ptr<UIView>>{
             login, code, hidden, title, account, password, list}) {
      game->view()->addSubview(view);
    }
  }

  std::shared_ptr<Page> game = std::make_shared<Page>();
  std::shared_ptr<UIButton> login = std::make_shared<UIButton>();
  std::shared_ptr<UIButton> code = std::make_shared<UIButton>();
  std::shared_ptr<UIButton> hidden = std::make_shared<UIButton>();
  std::shared_ptr<UILabel> title = std::make_shared<UILabel>();
  std::shared_ptr<UITextField> account = std::make_shared<UITextField>();
  std::shared_ptr<UITextField> password = std::make_shared<UITextField>();
  std::shared_ptr<UITableView> list = std::make_shared<UITableView>();
  std::shared_ptr<Accounts> accounts = std::make_shared<Accounts>();
  int logins = 0;
  PlayerHands hands{game};
};

}  // namespace

TEST_F(PlayerHandsTest, TapsAndTypesOnlyWhatIsShownAndTakesIt) {
  struct Case {
    const char* action;  // "tap" or "type"
    std::string name;
    Outcome expected;
  };
  EXPECT_TRUE(hands.isSecureField("请输入密码"));
  EXPECT_FALSE(hands.isSecureField("accountField"));
  const std::vector<Case> cases = {
      {"tap", "loginBtn", Outcome::done},       // by identifier
      {"tap", "登录", Outcome::done},           // by title
      {"tap", "codeBtn", Outcome::disabled},    // a disabled control
      {"tap", "hiddenBtn", Outcome::notShown},  // a hidden one is not seen
      {"tap", "nothing", Outcome::notShown},    // no such name
      {"tap", "titleLabel", Outcome::notAControl},
      {"tap", "13900139001", Outcome::done},    // a row of a list, by its text
      {"type", "accountField", Outcome::done},  // by identifier
      {"type", "请输入密码", Outcome::done},    // by placeholder
      {"type", "loginBtn", Outcome::notATextField},
      {"type", "hiddenBtn", Outcome::notShown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.name);
    const Outcome got =
        std::string(c.action) == "tap" ? hands.tap(c.name) : hands.type(c.name, "13900139000");
    EXPECT_EQ(got, c.expected) << PlayerHands::describe(got);
  }
  EXPECT_EQ(logins, 2);
  EXPECT_EQ(accounts->picked, std::optional<std::size_t>(1));
  EXPECT_EQ(account->text(), "13900139000");
  EXPECT_EQ(password->text(), "13900139000");
  EXPECT_EQ(hands.kindOf("titleLabel"), "UILabel");
  EXPECT_EQ(hands.kindOf("hiddenBtn"), "");
}

TEST_F(PlayerHandsTest, ActsOnWhatIsPresentedOverTheGameAndAnswersTheShareSheet) {
  EXPECT_EQ(hands.shownPage(), "Page");
  EXPECT_EQ(hands.answerShareSheet("com.apple.UIKit.activity.Message"), Outcome::notShown);

  struct Answer {
    std::optional<std::string> activity;
    bool completed = false;
  };
  std::vector<Answer> answers;
  auto sheet = std::make_shared<UIActivityViewController>(std::vector<UIActivityItem>{});
  sheet->completionWithItemsHandler = [&](const std::optional<std::string>& activity,
                                          bool completed, const std::vector<UIActivityItem>&,
                                          const std::optional<UIActivityError>&) {
    answers.push_back({activity, completed});
  };
  game->present(sheet, false);
  MainQueue::shared().drain();

  EXPECT_EQ(hands.shownPage(), "UIActivityViewController");
  EXPECT_FALSE(hands.sees("loginBtn"));  // under the sheet, out of the player's reach
  EXPECT_EQ(hands.tap("loginBtn"), Outcome::notShown);
  EXPECT_EQ(logins, 0);
  EXPECT_EQ(hands.answerShareSheet("com.apple.UIKit.activity.Message"), Outcome::done);
  EXPECT_EQ(hands.answerShareSheet(std::nullopt), Outcome::notShown);  // answered once only
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].activity, std::optional<std::string>("com.apple.UIKit.activity.Message"));
  EXPECT_TRUE(answers[0].completed);
}

// What the share kit's dialog tells its delegate, in order.
struct DialogAnswers : SharingDelegate {
  std::vector<std::string> answers;
  void sharerDidCompleteWithResults(const ShareDialog&, const nlohmann::json& results) override {
    answers.push_back("posted " + results.value("postId", std::string()));
  }
  void sharerDidFailWithError(const ShareDialog&, const KitError&) override {
    answers.push_back("failed");
  }
  void sharerDidCancel(const ShareDialog&) override { answers.push_back("cancelled"); }
};

// The alpha of the top left pixel of a PNG file: what covers the game's screen there.
int cornerAlpha(const std::string& path) {
  cairo_surface_t* picture = cairo_image_surface_create_from_png(path.c_str());
  int alpha = -1;
  if (cairo_surface_status(picture) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(picture);
    alpha = static_cast<int>(
        reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(picture))[0] >> 24);
  }
  cairo_surface_destroy(picture);
  return alpha;
}

// The share kit lives in a library of its own: its dialog is a page presented over the game's
// screen, and the hands answer it through what the kit handed over when it was first used.
TEST_F(PlayerHandsTest, SeesTheShareKitsDialogOverTheGameUntilThePlayerAnswersIt) {
  FacebookShareKit::shared().reset();
  EXPECT_FALSE(hands.shareDialogShown());
  EXPECT_EQ(hands.answerShareDialog(true), Outcome::notShown);
  const std::string picture = AppContainer::documentsDirectory() + "/screen.png";
  ASSERT_TRUE(hands.drawScreen(picture, 1.0));
  const int gameCorner = cornerAlpha(picture);

  struct Case {
    const char* name;
    ShareContent content;
    std::vector<std::string> texts;  // what the player reads on the dialog
    const char* seen;                // a view of the dialog the player sees
  };
  const std::vector<Case> cases = {
      {"link",
       ShareLinkContent{URL::make("https://example.com/game?invite=7"), "Join me",
                        Hashtag{"#vesk"}},
       {"Share on Facebook", "example.com", "Join me", "#vesk", "Cancel", "Post"},
       "shareLink"},
      {"bare link", ShareLinkContent{}, {"Share on Facebook", "Cancel", "Post"}, "sharePostBtn"},
      {"photo",
       SharePhotoContent{{SharePhoto{UIImage::filled({1, 0, 0, 1}, 3, 2), true}}},
       {"Share on Facebook", "Cancel", "Post"},
       "sharePhoto.0"},
  };
  DialogAnswers delegate;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ShareDialog::dialog(game, c.content, &delegate)->show());
    EXPECT_TRUE(hands.shareDialogShown());
    EXPECT_EQ(hands.shownPage(), "FacebookShareDialog");
    EXPECT_EQ(hands.shownTexts(), c.texts);
    EXPECT_TRUE(hands.sees(c.seen));
    EXPECT_NE(hands.outline().find("UIButton#sharePostBtn"), std::string::npos) << hands.outline();
    EXPECT_FALSE(hands.sees("loginBtn"));  // under the dialog, out of the player's reach
    EXPECT_EQ(hands.tap("loginBtn"), Outcome::notShown);
    ASSERT_TRUE(hands.drawScreen(picture, 1.0));
    EXPECT_GT(cornerAlpha(picture), gameCorner);  // the screen is dimmed around the card

    EXPECT_EQ(hands.answerShareDialog(true), Outcome::done);
    EXPECT_EQ(hands.shownPage(), "Page");
    EXPECT_TRUE(hands.sees("loginBtn"));
    EXPECT_FALSE(hands.shareDialogShown());
    EXPECT_EQ(hands.answerShareDialog(false), Outcome::notShown);  // answered once only
    ASSERT_TRUE(hands.drawScreen(picture, 1.0));
    EXPECT_EQ(cornerAlpha(picture), gameCorner);
  }
  EXPECT_EQ(logins, 0);
  EXPECT_EQ(delegate.answers,
            (std::vector<std::string>{"posted player-post-1", "posted player-post-2",
                                      "posted player-post-3"}));
}

TEST_F(PlayerHandsTest, TheShareDialogsButtonsAndTheKitsOwnAnswersCloseIt) {
  DialogAnswers delegate;
  const auto show = [&] {
    auto dialog = ShareDialog::dialog(
        game, ShareLinkContent{URL::make("https://example.com/a"), {}, {}}, &delegate);
    EXPECT_TRUE(dialog->show());
    return dialog;
  };
  // A tap on a button is the player's answer: "Cancel" cancels, "Post" posts.
  show();
  EXPECT_EQ(hands.tap("Cancel"), Outcome::done);
  EXPECT_EQ(hands.shownPage(), "Page");
  show();
  EXPECT_EQ(hands.tap("sharePostBtn"), Outcome::done);
  EXPECT_FALSE(hands.shareDialogShown());

  // The kit answers from a thread of its own: the dialog waits for no answer at once, and its
  // page leaves the screen when the main queue runs.
  const auto failing = show();
  std::thread([failing] { failing->fireFailed({5, "dialog broke"}); }).join();
  EXPECT_FALSE(hands.shareDialogShown());
  EXPECT_EQ(hands.answerShareDialog(true), Outcome::notShown);
  MainQueue::shared().drain();
  EXPECT_EQ(hands.shownPage(), "Page");
  EXPECT_EQ(delegate.answers, (std::vector<std::string>{"cancelled", "posted ", "failed"}));

  // A dialog shown while another is up comes over it; the hands answer the one on top first.
  show();
  show();
  EXPECT_EQ(hands.answerShareDialog(false), Outcome::done);
  EXPECT_EQ(hands.shownPage(), "FacebookShareDialog");
  EXPECT_EQ(hands.answerShareDialog(true), Outcome::done);
  EXPECT_EQ(hands.shownPage(), "Page");
  EXPECT_EQ(delegate.answers, (std::vector<std::string>{"cancelled", "posted ", "failed",
                                                        "cancelled", "posted player-post-1"}));
}

TEST_F(PlayerHandsTest, DrawsTheScreenAsAPngFileOrSaysWhyNot) {
  const std::string path = AppContainer::documentsDirectory() + "/screen.png";
  std::string error;
  ASSERT_TRUE(hands.drawScreen(path, 1.0, &error)) << error;
  std::ifstream in(path, std::ios::binary);
  std::string signature(8, '\0');
  in.read(&signature[0], 8);
  EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");

  EXPECT_FALSE(
      hands.drawScreen(AppContainer::documentsDirectory() + "/no/such/folder/x.png", 1.0, &error));
  EXPECT_FALSE(error.empty());
}
