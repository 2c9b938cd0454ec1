// Where the China flavour shows its pages: inside the controller the game handed over.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "China/VeskViewController.h"
#include "facade/LogLines.h"
#include "support/TestApp.h"

using namespace VeskAPI;
using VeskPlatform::UINavigationController;
using VeskPlatform::UIView;
using VeskPlatform::UIViewController;

namespace {

// Holds a game controller that is not yet handed over: each test calls setGameRootController
// itself, after preparing the game's own content, or leaves it out on purpose.
class RootScreenTest : public VeskTesting::AppTest {
 protected:
  // The root controller is global state. Clearing it lets the next test start without one, which
  // the lookup test at the end depends on.
  void TearDown() override { setGameRootController(nullptr); }
  std::vector<std::string> logs() const { return logLines.all(); }

  VeskTesting::LogLines logLines;
  std::shared_ptr<UIViewController> game = std::make_shared<UIViewController>();
};

TEST_F(RootScreenTest, TheFirstPageIsEmbeddedAndLaterPagesArePushed) {
  // This view is one of the two subviews counted below; the other is the navigation controller's.
  game->view()->addSubview(std::make_shared<UIView>());  // the game's own content
  setGameRootController(game);
  EXPECT_EQ(VeskViewController::rootController(), game);

  const auto first = std::make_shared<UIViewController>();
  VeskViewController::present(first);
  ASSERT_EQ(game->childViewControllers().size(), 1u);
  // The page does not become a direct child of the game's controller: it sits in a navigation
  // controller, and that one is embedded.
  const auto navigation =
      std::dynamic_pointer_cast<UINavigationController>(game->childViewControllers()[0]);
  ASSERT_NE(navigation, nullptr);
  EXPECT_TRUE(navigation->navigationBarHidden);
  EXPECT_EQ(navigation->viewControllers(), std::vector<std::shared_ptr<UIViewController>>{first});
  ASSERT_EQ(game->view()->subviews().size(), 2u);
  // The last subview lies on top, so the page covers the game's content without removing it.
  EXPECT_EQ(game->view()->subviews().back(), navigation->view());

  const auto second = std::make_shared<UIViewController>();
  VeskViewController::present(second);
  // The second page reuses the embedded navigation controller: the child and subview counts stay
  // at 1 and 2, and only its stack grows.
  EXPECT_EQ(game->childViewControllers().size(), 1u);
  EXPECT_EQ(game->view()->subviews().size(), 2u);
  EXPECT_EQ(navigation->viewControllers(),
            (std::vector<std::shared_ptr<UIViewController>>{first, second}));
  EXPECT_TRUE(logs().empty());
}

TEST_F(RootScreenTest, AFirstChildOfTheGamesOwnGetsTheSdkPagesANavigationControllerBesideIt) {
  const auto own = std::make_shared<UIViewController>();
  // A plain controller as first child: the SDK must neither take it for its own navigation
  // controller nor replace it, so its pages go into a second child.
  game->addChildViewController(own);
  game->view()->addSubview(own->view());
  setGameRootController(game);

  const auto page = std::make_shared<UIViewController>();
  VeskViewController::present(page);
  ASSERT_EQ(game->childViewControllers().size(), 2u);
  EXPECT_EQ(game->childViewControllers()[0], own);
  const auto navigation =
      std::dynamic_pointer_cast<UINavigationController>(game->childViewControllers()[1]);
  ASSERT_NE(navigation, nullptr);
  EXPECT_EQ(page->navigationController(), navigation.get());
  EXPECT_EQ(game->view()->subviews().back(), navigation->view());
  EXPECT_TRUE(page->isOnScreen());

  // Later pages join the same stack; once it is closed, the next page gets a new one.
  const auto second = std::make_shared<UIViewController>();
  VeskViewController::present(second);
  EXPECT_EQ(game->childViewControllers().size(), 2u);
  EXPECT_EQ(navigation->viewControllers(),
            (std::vector<std::shared_ptr<UIViewController>>{page, second}));
  // Closing takes both steps, the view and the parent link. The child count falls to 1, and the
  // next page brings it back to 2.
  navigation->view()->removeFromSuperview();
  navigation->removeFromParentViewController();
  const auto third = std::make_shared<UIViewController>();
  VeskViewController::present(third);
  ASSERT_EQ(game->childViewControllers().size(), 2u);
  // The test still holds the closed controller, so its address cannot be reused and a different
  // pointer really means a new object.
  EXPECT_NE(game->childViewControllers()[1], navigation);
  EXPECT_NE(third->navigationController(), nullptr);
  EXPECT_TRUE(logs().empty());
}

TEST_F(RootScreenTest, WithoutAGameControllerEveryLookupLogsAndNothingIsShown) {
  // The fallback is a new, unattached controller on each call, never null. `detached` stays alive,
  // so the second call cannot return the same address by chance; the two lookups account for the
  // two log lines.
  const auto detached = VeskViewController::rootController();
  ASSERT_NE(detached, nullptr);
  EXPECT_NE(VeskViewController::rootController(), detached);
  ASSERT_EQ(logs().size(), 2u);

  VeskViewController::present(std::make_shared<UIViewController>());
  const auto lines = logs();
  // Presenting looks the root up again, so at least one line is added; how many is left open.
  EXPECT_GT(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_NE(line.find("level=error"), std::string::npos) << line;
    EXPECT_NE(line.find(" msg=The root controller of game is Nil"), std::string::npos) << line;
  }

  // The game's controller, handed over later, holds nothing of the earlier page.
  setGameRootController(game);
  EXPECT_TRUE(game->childViewControllers().empty());
  EXPECT_EQ(gameRootController(), game);
}

}  // namespace
