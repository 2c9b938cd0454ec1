/*
 * Checks the order in which controllers load, appear and disappear, who refers to whom, and what a
 * page shows, with no window made. The pages of a test write into one journal; each check takes
 * its content out, so the next check sees just the steps since then, and a take whose result is
 * unused drops the steps of the set-up. The last two tests look at views instead: they find an
 * alert's button by its text and read nested frames from a snapshot.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIScreenTesting.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/ViewFinder.h"

using namespace VeskPlatform;

namespace {

// A page that writes each lifecycle step it gets, with its name, into a shared journal.
class JournalPage : public UIViewController {
 public:
  // Pages of a test are given the same journal, so the steps of two pages stand in the order they
  // came, interleaved.
  JournalPage(std::string name, std::shared_ptr<std::vector<std::string>> journal)
      : name_(std::move(name)), journal_(std::move(journal)) {}
  std::string typeName() const override { return name_; }
  // The note goes in before the base class does its loading, which must still be called here: this
  // override adds to it and does not replace it.
  void loadView() override {
    note("loadView");
    UIViewController::loadView();
  }
  void viewDidLoad() override { note("viewDidLoad"); }
  void viewWillAppear(bool) override { note("willAppear"); }
  void viewDidAppear(bool) override { note("didAppear"); }
  void viewWillDisappear(bool) override { note("willDisappear"); }
  void viewDidDisappear(bool) override { note("didDisappear"); }

 private:
  // An entry is the page's name, a dot and the step, as in "first.willAppear".
  void note(const std::string& step) { journal_->push_back(name_ + "." + step); }
  std::string name_;
  std::shared_ptr<std::vector<std::string>> journal_;
};

using Journal = std::shared_ptr<std::vector<std::string>>;
using Steps = std::vector<std::string>;

// Copies the steps out and empties the journal itself, not a copy of it, as the pages go on
// writing to the same vector.
std::vector<std::string> take(const Journal& journal) {
  auto out = *journal;
  journal->clear();
  return out;
}

}  // namespace

TEST(UIKitControllers, TheViewLoadsOnFirstUseAndAChildAppearsWhenAddedToAShownController) {
  auto journal = std::make_shared<std::vector<std::string>>();
  auto root = std::make_shared<JournalPage>("root", journal);  // never placed: the screen's root
  auto child = std::make_shared<JournalPage>("child", journal);
  // Asks without loading; calling view() here would load it and spoil the check of the empty
  // journal.
  EXPECT_FALSE(child->isViewLoaded());
  EXPECT_TRUE(take(journal).empty());

  // The root writes to this journal too, so the list below also shows that adding a child does not
  // load the parent's view.
  root->addChildViewController(child);
  EXPECT_EQ(take(journal),
            (Steps{"child.loadView", "child.viewDidLoad", "child.willAppear", "child.didAppear"}));
  EXPECT_EQ(child->parentViewController(), root.get());
  EXPECT_EQ(child->view()->frame(), UIScreen::mainBounds());

  // A second load would put "child.loadView" in front of the steps taken below.
  child->view();  // loads once only
  child->removeFromParentViewController();
  EXPECT_EQ(take(journal), (Steps{"child.willDisappear", "child.didDisappear"}));
  EXPECT_TRUE(root->childViewControllers().empty());
  // Taken out, it is off screen: its own children do not appear.
  auto grandChild = std::make_shared<JournalPage>("grandChild", journal);
  // The grandchild's view is loaded all the same; it is the two appearance steps that are held
  // back.
  child->addChildViewController(grandChild);
  EXPECT_EQ(take(journal), (Steps{"grandChild.loadView", "grandChild.viewDidLoad"}));
}

TEST(UIKitControllers, NavigationShowsTheTopPageAndMovesAppearanceBetweenPages) {
  auto journal = std::make_shared<std::vector<std::string>>();
  // A plain controller: its own steps do not get into the journal.
  auto game = std::make_shared<UIViewController>();
  auto first = std::make_shared<JournalPage>("first", journal);
  auto second = std::make_shared<JournalPage>("second", journal);
  auto third = std::make_shared<JournalPage>("third", journal);

  auto nav = std::make_shared<UINavigationController>(first);
  // The first page has loaded and appeared by now, since a navigation controller with no parent
  // counts as shown. The list after the push below has no such steps, so placing it under the
  // game's controller does not make its page appear again.
  take(journal);
  game->addChildViewController(nav);
  game->view()->addSubview(nav->view());
  EXPECT_EQ(first->navigationController(), nav.get());

  nav->pushViewController(second, false);
  // The new page is loaded before the old one starts to leave; then both "will" steps come before
  // both "did" steps.
  EXPECT_EQ(take(journal), (Steps{"second.loadView", "second.viewDidLoad", "first.willDisappear",
                                  "second.willAppear", "first.didDisappear", "second.didAppear"}));
  // Only the top page's view is in the navigation controller's view.
  ASSERT_EQ(nav->view()->subviews().size(), 1u);
  EXPECT_EQ(nav->view()->subviews()[0], second->view());

  nav->pushViewController(third, false);
  nav->pushViewController(third, false);  // already on the stack: ignored
  EXPECT_EQ(nav->viewControllers().size(), 3u);
  take(journal);

  // Popped pages are returned from the top down. The second page was covered by the third, so it
  // gets no step: appearance moves straight from the third to the first.
  const auto popped = nav->popToRootViewController(false);
  ASSERT_EQ(popped.size(), 2u);
  EXPECT_EQ(popped[0], third);
  EXPECT_EQ(popped[1], second);
  EXPECT_EQ(take(journal), (Steps{"third.willDisappear", "first.willAppear", "third.didDisappear",
                                  "first.didAppear"}));
  EXPECT_EQ(second->navigationController(), nullptr);
  EXPECT_EQ(nav->popViewController(false), nullptr);  // the root stays

  // The last page given becomes the top. The second goes under it without appearing, and no page
  // loads again, as their views were loaded by the earlier pushes.
  nav->setViewControllers({second, third}, false);
  EXPECT_EQ(nav->topViewController(), third);
  EXPECT_EQ(first->navigationController(), nullptr);
  EXPECT_EQ(take(journal), (Steps{"first.willDisappear", "third.willAppear", "first.didDisappear",
                                  "third.didAppear"}));

  // Closing the whole stack: the navigation controller leaves its parent, its page disappears.
  nav->view()->removeFromSuperview();
  // Once taken out of a parent, a controller does not count as the screen's root again, unlike one
  // that was never placed; so the push below changes the stack with no appearance.
  nav->removeFromParentViewController();
  EXPECT_EQ(take(journal), (Steps{"third.willDisappear", "third.didDisappear"}));
  nav->pushViewController(first, false);  // off screen: no appearance
  EXPECT_EQ(take(journal), (Steps{}));

  // A page that outlives its navigation controller forgets it.
  nav.reset();
  // The first page had already been let go by setViewControllers; the push just above tied it to
  // the navigation controller again, which gives this check its meaning.
  EXPECT_EQ(first->navigationController(), nullptr);
}

TEST(UIKitControllers, PresentationIsOneAtATimeAndDismissalRunsTheCompletionAfterwards) {
  auto journal = std::make_shared<std::vector<std::string>>();
  auto root = std::make_shared<JournalPage>("root", journal);
  auto sheet = std::make_shared<JournalPage>("sheet", journal);
  auto other = std::make_shared<JournalPage>("other", journal);
  // Loads the root's view now, so that its load steps are dropped with the take below and do not
  // mix with the sheet's.
  root->view();
  take(journal);

  // The completion writes to the same journal as the pages, which places it after "didAppear".
  root->present(sheet, true, [&] { journal->push_back("presented"); });
  EXPECT_EQ(take(journal), (Steps{"sheet.loadView", "sheet.viewDidLoad", "sheet.willAppear",
                                  "sheet.didAppear", "presented"}));
  EXPECT_EQ(sheet->presentingViewController(), root.get());

  bool secondCompletion = false;
  // Refused while the sheet is up: the completion is dropped, and the next take shows no step of
  // the other page, so its view was not loaded either.
  root->present(other, true, [&] { secondCompletion = true; });
  EXPECT_FALSE(secondCompletion);
  EXPECT_EQ(root->presentedViewController(), sheet);

  // A presented controller's dismissal goes to its presenter.
  std::weak_ptr<UIViewController> weakSheet = sheet;
  // Leaves the presenter as the sheet's one lasting owner. The pointer from lock() ends with its
  // statement, so the sheet is gone afterwards if the presenter released it.
  sheet.reset();
  weakSheet.lock()->dismiss(true, [&] { journal->push_back("dismissed"); });
  EXPECT_EQ(take(journal), (Steps{"sheet.willDisappear", "sheet.didDisappear", "dismissed"}));
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_TRUE(weakSheet.expired());  // the presenter let it go

  bool ran = false;
  root->dismiss(false, [&] { ran = true; });  // nothing to dismiss: the completion still runs
  EXPECT_TRUE(ran);
}

TEST(UIKitControllers, AnAlertIsAnsweredOnceByTappingAnActionByTitle) {
  auto root = std::make_shared<UIViewController>();
  auto alert = std::make_shared<UIAlertController>("警告", "确定退出吗?");
  std::vector<std::string> log;
  alert->addAction({"取消", UIAlertController::ActionStyle::cancel,
                    [&](const auto& a) { log.push_back(a.title); }});
  // The suffix records whether the root still presented something as the handler ran; " gone"
  // means the dismissal came first.
  alert->addAction({"确定", UIAlertController::ActionStyle::destructive, [&](const auto& a) {
                      // The alert is gone by the time the handler runs.
                      log.push_back(a.title +
                                    (root->presentedViewController() ? " shown" : " gone"));
                    }});
  root->present(alert, true);

  // Its view shows the texts and a button per action, for outlines and scripts.
  auto shown = ViewFinder::shownRoot(*root);
  EXPECT_EQ(shown, alert->view());
  ASSERT_NE(ViewFinder::byText(shown, "确定退出吗?"), nullptr);
  // The message starts with the same two characters, so the cast also checks that the button was
  // found and not the message.
  auto button = std::dynamic_pointer_cast<UIButton>(ViewFinder::byText(shown, "确定"));
  ASSERT_NE(button, nullptr);

  // An unknown title does not count as an answer: the alert stays up for the tap below.
  EXPECT_FALSE(alert->tapAction("nonexistent"));
  EXPECT_TRUE(button->tap());
  EXPECT_EQ(log, (std::vector<std::string>{"确定 gone"}));
  EXPECT_FALSE(alert->tapAction("取消"));  // answered already
  EXPECT_EQ(root->presentedViewController(), nullptr);

  // The older way of adding an action (title and style only) still works, and an alert that is not
  // presented can be answered too.
  UIAlertController plain("t", "m");
  // No handler is given; the tap still counts as an answer.
  plain.addAction({"OK", UIAlertController::ActionStyle::defaultStyle});
  EXPECT_TRUE(plain.tapAction("OK"));
}

TEST(UIKitControllers, ASnapshotShowsThePageWithWhatItPresentsOnTop) {
  // A known width puts the centre at x = 200 for the label's frame below. The bounds are shared by
  // the process, hence the reset at the end.
  UIScreen::setMainBounds({400, 300});
  auto root = std::make_shared<UIViewController>();
  auto page = std::make_shared<UIViewController>();
  auto nav = std::make_shared<UINavigationController>(page);
  root->addChildViewController(nav);
  // The controllers and their views are two trees, linked one by one.
  root->view()->addSubview(nav->view());
  auto label = std::make_shared<UILabel>();
  label->setText("hello");
  label->font = UIFont::systemFont(10);
  page->view()->addSubview(label);
  label->makeConstraints([](ConstraintMaker& m) { m.center().equalToSuperview(); });

  // Presented by the page, two levels below the root, yet it must come out as a child of the
  // root's node, after the navigation view.
  page->present(std::make_shared<UIAlertController>("title", ""), false);
  const auto node = root->snapshot();
  // root view > navigation view > page view > label, then the alert over everything.
  ASSERT_EQ(node.children.size(), 2u);
  const auto& pageNode = node.children[0].children.at(0);
  ASSERT_EQ(pageNode.children.size(), 1u);
  EXPECT_EQ(pageNode.children[0].text, "hello");
  // A centred text starts half its width left of the centre: one 24 wide would start at 200 - 12 =
  // 188. The width is measured here, as it depends on the font found.
  EXPECT_DOUBLE_EQ(pageNode.children[0].frame.x, 200 - label->font.sizeOfText("hello").width / 2);
  EXPECT_EQ(node.children[1].children.at(0).name, "alert");
  // Asking from the page or from the root gives the same view, the alert's, until it is dismissed.
  EXPECT_EQ(ViewFinder::shownRoot(*page), page->presentedViewController()->view());
  EXPECT_EQ(ViewFinder::shownRoot(*root), page->presentedViewController()->view());
  page->dismiss(false);
  EXPECT_EQ(ViewFinder::shownRoot(*root), root->view());
  UIScreenTesting::reset();
}
