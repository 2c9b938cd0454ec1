#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Timer.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UIKeyboardTesting.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIView.h"
#include "support/TestApp.h"

using namespace VeskPlatform;
using namespace std::chrono_literals;

namespace {
class UIKitTiming : public VeskTesting::AppTest {
 protected:
  void SetUp() override {
    MainQueue::shared().drain();  // this thread is the main thread
    UIKeyboardTesting::reset();
  }
  MainQueue& queue = MainQueue::shared();
  Clock::TimePoint now() const { return app.clock()->now(); }
};

// A count-down like a code button's: it keeps the timer and counts its ticks.
class CountDown : public std::enable_shared_from_this<CountDown> {
 public:
  void start() {
    if (!timer) {
      timer = Timer::scheduled(1.0, true, weak_from_this(), &CountDown::tick);
    }
    timer->setFireDate(Clock::current()->now());
  }
  void tick(Timer& t) {
    --count;
    shown.push_back(count);
    if (count == 0) {
      count = 3;
      t.setFireDate(Timer::distantFuture());
    }
  }
  std::shared_ptr<Timer> timer;
  int count = 3;
  std::vector<int> shown;
};
}  // namespace

TEST_F(UIKitTiming, ARepeatingTimerTicksOnTheClockAndItsFireDateStartsAndPausesIt) {
  auto countDown = std::make_shared<CountDown>();
  countDown->start();
  queue.drain();  // the start's tick comes at once
  EXPECT_EQ(countDown->shown, (std::vector<int>{2}));
  VeskPlatform::MainQueueTesting::advance(queue, 999ms);
  EXPECT_EQ(countDown->shown, (std::vector<int>{2}));
  VeskPlatform::MainQueueTesting::advance(queue, 1ms);
  EXPECT_EQ(countDown->shown, (std::vector<int>{2, 1}));
  VeskPlatform::MainQueueTesting::advance(queue, 1s);
  EXPECT_EQ(countDown->shown, (std::vector<int>{2, 1, 0}));
  // Paused at the end of the count-down: nothing more until the next start.
  VeskPlatform::MainQueueTesting::advance(queue, 10s);
  EXPECT_EQ(countDown->shown.size(), 3u);
  EXPECT_TRUE(countDown->timer->isValid());
  EXPECT_EQ(countDown->timer->fireDate(), Timer::distantFuture());

  // A start during a count-down brings the next tick forward and goes on from the count.
  countDown->start();
  queue.drain();
  VeskPlatform::MainQueueTesting::advance(queue, 500ms);
  countDown->start();
  queue.drain();
  EXPECT_EQ(countDown->shown, (std::vector<int>{2, 1, 0, 2, 1}));
  VeskPlatform::MainQueueTesting::advance(queue, 1s);
  EXPECT_EQ(countDown->shown.back(), 0);

  countDown->timer->invalidate();
  countDown->start();  // an invalidated timer never ticks again
  VeskPlatform::MainQueueTesting::advance(queue, 5s);
  EXPECT_EQ(countDown->shown.size(), 6u);
}

TEST_F(UIKitTiming, AOneShotTimerFiresOnceAndInvalidateStopsAnyTimer) {
  int oneShot = 0, repeating = 0;
  auto once = Timer::scheduled(2.0, false, [&](Timer&) { ++oneShot; });
  Timer::scheduled(1.0, true, [&](Timer& t) {
    if (++repeating == 3) t.invalidate();
  });  // nobody keeps it: it keeps itself until invalidated
  EXPECT_EQ(once->fireDate(), now() + 2s);
  VeskPlatform::MainQueueTesting::advance(queue, 10s);
  EXPECT_EQ(oneShot, 1);
  EXPECT_FALSE(once->isValid());
  EXPECT_EQ(repeating, 3);
  EXPECT_EQ(queue.pendingTimers(), 0u);

  // fire() runs the block now; it ends a one-shot timer.
  int fired = 0;
  auto early = Timer::scheduled(60.0, false, [&](Timer&) { ++fired; });
  early->fire();
  VeskPlatform::MainQueueTesting::advance(queue, 120s);
  EXPECT_EQ(fired, 1);
}

TEST_F(UIKitTiming, WorkThatOutlivesAPageNeverTouchesIt) {
  struct Page : std::enable_shared_from_this<Page> {
    int ticks = 0;
    int keyboardShows = 0;
    bool animationDone = false;
    void tick(Timer&) { ++ticks; }
    void keyboardShow(const Notification&) { ++keyboardShows; }
  };
  auto page = std::make_shared<Page>();
  std::weak_ptr<Page> weakPage = page;
  auto timer = Timer::scheduled(1.0, true, weakPage, &Page::tick);
  NotificationCenter::defaultCenter().addObserver(weakPage, &Page::keyboardShow,
                                                  UIKeyboard::willShowNotification);
  UIView::animate(0.3, [] {}, [weakPage](bool) {
    if (auto strong = weakPage.lock()) strong->animationDone = true;
  });
  VeskPlatform::MainQueueTesting::advance(queue, 1s);
  EXPECT_EQ(page->ticks, 1);
  EXPECT_TRUE(page->animationDone);
  UIKeyboard::show();
  EXPECT_EQ(page->keyboardShows, 1);
  UIKeyboard::hide();

  page.reset();  // the page is closed while its timer, observer and animation are pending
  UIView::animate(0.3, [] {}, [weakPage](bool) { ASSERT_TRUE(weakPage.expired()); });
  VeskPlatform::MainQueueTesting::advance(queue, 5s);
  EXPECT_FALSE(timer->isValid());  // the timer found its target gone and stopped
  UIKeyboard::show();              // the observer is dropped, not called
  EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(UIKeyboard::willShowNotification), 0u);
}

TEST_F(UIKitTiming, AnimationsApplyAtOnceAndCompleteAfterTheirDurationOnTheClock) {
  auto view = std::make_shared<UIView>(CGRect{0, 0, 100, 100});
  std::vector<std::string> log;
  UIView::animate(0.25, [&] {
    view->alpha = 0;
    view->transform = CGAffineTransform::translation(0, -50);
  }, [&](bool finished) { log.push_back(finished ? "finished" : "cut"); });
  EXPECT_EQ(view->alpha, 0);
  EXPECT_TRUE(log.empty());
  VeskPlatform::MainQueueTesting::advance(queue, 249ms);
  EXPECT_TRUE(log.empty());
  VeskPlatform::MainQueueTesting::advance(queue, 1ms);
  EXPECT_EQ(log, (std::vector<std::string>{"finished"}));
  UIView::animate(0, [] {}, [&](bool) { log.push_back("zero"); });
  EXPECT_EQ(log.size(), 1u);  // on the next turn of the queue, not inside the call
  queue.drain();
  EXPECT_EQ(log.back(), "zero");
}

TEST_F(UIKitTiming, TheKeyboardRisesWithTheFirstFieldAndReportsItsFrame) {
  std::vector<std::string> seen;
  std::vector<CGRect> frames;
  auto& centre = NotificationCenter::defaultCenter();
  const auto show = centre.addObserver(UIKeyboard::willShowNotification, [&](const Notification& n) {
    seen.push_back("show");
    frames.push_back(UIKeyboard::frameEnd(n));
  });
  const auto hide = centre.addObserver(UIKeyboard::willHideNotification, [&](const Notification& n) {
    seen.push_back("hide");
  });
  auto page = std::make_shared<UIView>();
  auto account = std::make_shared<UITextField>();
  auto password = std::make_shared<UITextField>();
  page->addSubview(account);
  page->addSubview(password);
  account->becomeFirstResponder();
  password->becomeFirstResponder();  // the focus moves; the keyboard stays up
  EXPECT_FALSE(account->isFirstResponder());
  EXPECT_EQ(seen, (std::vector<std::string>{"show"}));
  EXPECT_EQ(frames.front(), (CGRect{0, 390 - UIKeyboard::kHeight, 844, UIKeyboard::kHeight}));
  page->endEditing(true);
  EXPECT_EQ(seen, (std::vector<std::string>{"show", "hide"}));
  // A notification without a frame reads as a zero rectangle.
  EXPECT_EQ(UIKeyboard::frameEnd(Notification{"x", nullptr, nlohmann::json::array()}), CGRect{});
  centre.removeObserver(show);
  centre.removeObserver(hide);
  account->becomeFirstResponder();
  EXPECT_EQ(seen.size(), 2u);
  account->resignFirstResponder();
}
