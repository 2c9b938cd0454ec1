/*
 * Checks VeskHUD's toasts, loadings and dismissals by what reaches the shared overlay. VeskHUD
 * puts its work on the main queue, so a test makes its calls, drains the queue on its own thread,
 * which stands for the main thread, and then reads the overlay's state. The overlay, the queue and
 * the toast settings are shared by the whole process, and the fixture puts them into a known state
 * before each test.
 */
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "VeskAPI/VeskHUD.h"
#include "platform/foundation/MainQueue.h"
#include "platform/uikit/ProgressHUD.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "support/TestApp.h"

using namespace VeskAPI;
using VeskPlatform::MainQueue;
using VeskPlatform::ProgressHUD;
using VeskPlatform::ProgressHUDTesting;

class VeskHUDTest : public VeskTesting::AppTest {
 protected:
  void SetUp() override {
    // Drained before the reset, so that work left over from an earlier test cannot show up in this
    // one.
    MainQueue::shared().drain();  // this thread is the main thread
    ProgressHUDTesting::reset();
    // The toast settings as at process start, whichever test ran before in this process.
    VeskHUD::toastEnabled = true;
    VeskHUD::toastDurationSeconds = 2.0;
  }
  void TearDown() override { EXPECT_EQ(ProgressHUDTesting::misuseCount(), 0u); }
  static ProgressHUD& hud() { return ProgressHUD::shared(); }
};

TEST_F(VeskHUDTest, ToastOperationsHonourTextSwitchAndDuration) {
  // The switch affects toastIfEnabled only; a plain toast is shown even while it is off. A toast
  // without its own duration takes the 2.0 seconds from SetUp.
  struct Case {
    const char* name;
    bool enabled;
    std::function<void()> call;
    std::optional<double> shownFor;  // absent: nothing queued, nothing shown
  } cases[] = {
      {"empty toast", true, [] { VeskHUD::toast(""); }, std::nullopt},
      {"empty toast with duration", true, [] { VeskHUD::toast("", 1.0); }, std::nullopt},
      {"toast while switched off", false, [] { VeskHUD::toast("网络错误"); }, 2.0},
      {"toast with its own duration", false, [] { VeskHUD::toast("网络错误", 1.0); }, 1.0},
      {"toastIfEnabled while off", false, [] { VeskHUD::toastIfEnabled("网络错误"); },
       std::nullopt},
      {"toastIfEnabled while on", true, [] { VeskHUD::toastIfEnabled("网络错误"); }, 2.0},
      {"toastIfEnabled empty", true, [] { VeskHUD::toastIfEnabled(""); }, std::nullopt},
  };
  for (const auto& c : cases) {
    // Clears the previous case's toast, which would otherwise make a case that should show nothing
    // look visible.
    ProgressHUDTesting::reset();
    VeskHUD::toastEnabled = c.enabled;
    c.call();
    // drain returns how many tasks ran; 0 proves that nothing was even queued, which an invisible
    // overlay alone would not.
    std::size_t ran = MainQueue::shared().drain();
    auto state = hud().state();
    if (!c.shownFor) {
      EXPECT_EQ(ran, 0u) << c.name;
      EXPECT_FALSE(state.visible()) << c.name;
      continue;
    }
    EXPECT_EQ(state.content, ProgressHUD::Content::info) << c.name;
    EXPECT_EQ(state.status, "网络错误") << c.name;
    EXPECT_EQ(state.mask, ProgressHUD::MaskType::none) << c.name;
    EXPECT_EQ(state.minimumDismissTimeInterval, *c.shownFor) << c.name;
  }
}

TEST_F(VeskHUDTest, DurationIsReadWhenTheToastIsCalledNotWhenItRuns) {
  VeskHUD::toastDurationSeconds = 5.0;
  VeskHUD::toast("first");
  // Changed after the call but before the drain: seeing 5.0 below means the toast took its
  // duration along when it was called.
  VeskHUD::toastDurationSeconds = 9.0;
  MainQueue::shared().drain();
  EXPECT_EQ(hud().state().minimumDismissTimeInterval, 5.0);
}

TEST_F(VeskHUDTest, LoadingCalledOnTheMainThreadShowsOnlyAfterTheCurrentWork) {
  // Starts as true so that the test also fails if the task never runs.
  bool visibleInsideTheTask = true;
  MainQueue::shared().async([&] {
    VeskHUD::showLoading();
    visibleInsideTheTask = hud().state().visible();
  });
  // One drain is enough: it also runs the work that showLoading queues while the outer task is
  // running.
  MainQueue::shared().drain();
  EXPECT_FALSE(visibleInsideTheTask);
  EXPECT_EQ(hud().state().content, ProgressHUD::Content::spinner);
  EXPECT_EQ(hud().state().mask, ProgressHUD::MaskType::clear);
}

// Loadings are not counted: a single dismiss undoes both calls.
TEST_F(VeskHUDTest, OneDismissHidesAnyNumberOfLoadings) {
  VeskHUD::showLoading();
  VeskHUD::showLoading();
  VeskHUD::dismiss();
  MainQueue::shared().drain();
  EXPECT_FALSE(hud().state().visible());
}

// Tasks run in the order they were queued, so the toast comes last and its mask replaces the clear
// one that the spinner had set.
TEST_F(VeskHUDTest, ToastAfterLoadingReplacesItAndLetsTouchesThrough) {
  VeskHUD::showLoading();
  VeskHUD::toast("登录成功");
  MainQueue::shared().drain();
  auto state = hud().state();
  EXPECT_EQ(state.content, ProgressHUD::Content::info);
  EXPECT_EQ(state.status, "登录成功");
  EXPECT_EQ(state.mask, ProgressHUD::MaskType::none);
}

TEST_F(VeskHUDTest, CallsFromOtherThreadsReachTheOverlayOnlyOnTheMainThread) {
  std::thread([] {
    VeskHUD::configureStyle();
    VeskHUD::showLoading();
    VeskHUD::toast("from a worker");
  }).join();
  // The join guarantees that all three calls have returned, so an empty history means they only
  // queued their work.
  EXPECT_TRUE(ProgressHUDTesting::history().empty());
  MainQueue::shared().drain();
  auto state = hud().state();
  // The style was queued first and is still in place after the loading and the toast that follow
  // it.
  EXPECT_EQ(state.style, ProgressHUD::Style::dark);
  EXPECT_EQ(state.cornerRadius, 5.0);
  EXPECT_EQ(state.imageViewSize, (ProgressHUD::Size{0, 0}));
  EXPECT_EQ(state.status, "from a worker");
  // TearDown checks that nothing touched the overlay off the main thread.
}
