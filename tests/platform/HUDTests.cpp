/*
 * Drives the process-wide progress HUD and checks its visible state and its recorded operations.
 * Time passes only as the tests advance the main queue, so display times are checked without
 * waiting. Because the HUD and queue are shared, the fixture clears what earlier tests left before
 * each test.
 */
#include <thread>

#include <gtest/gtest.h>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ManualClock.h"
#include "platform/uikit/ProgressHUD.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "support/TestApp.h"

using namespace VeskPlatform;
using namespace std::chrono_literals;

class HUDTest : public VeskTesting::AppTest {
 protected:
  void SetUp() override {
    // Draining comes before the reset, so that whatever leftover work does to the HUD is wiped
    // too.
    MainQueue::shared().drain();  // this thread is the main thread
    ProgressHUDTesting::reset();
  }
  ProgressHUD& hud = ProgressHUD::shared();
};

TEST_F(HUDTest, InfoHidesItselfAfterItsDisplayTimeButNeverHidesANewerPanel) {
  hud.setMinimumDismissTimeInterval(3.0);
  hud.showInfo("short");
  EXPECT_EQ(hud.state().content, ProgressHUD::Content::info);
  // 2.9 s falls short of the 3.0 s minimum; the next 0.2 s makes 3.1 s and passes it.
  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), 2900ms);
  EXPECT_TRUE(hud.state().visible());
  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), 200ms);
  EXPECT_FALSE(hud.state().visible());
  EXPECT_EQ(ProgressHUDTesting::history().back().kind,
            ProgressHUDTesting::Operation::Kind::autoDismiss);

  // A long text stays up longer than the minimum.
  std::string longText(100, 'x');
  EXPECT_DOUBLE_EQ(ProgressHUD::displayDuration(longText, 3.0), 6.5);
  EXPECT_DOUBLE_EQ(ProgressHUD::displayDuration("网络错误", 3.0), 3.0);

  // The info panel's dismissal is still due when the spinner replaces it; 60 s runs well past that
  // time, and the spinner must remain.
  hud.showInfo("replaced soon");
  hud.show();
  VeskPlatform::MainQueueTesting::advance(MainQueue::shared(), 60s);
  EXPECT_EQ(hud.state().content, ProgressHUD::Content::spinner);
}

TEST_F(HUDTest, UseOffTheMainThreadIsCounted) {
  hud.show();
  EXPECT_EQ(ProgressHUDTesting::misuseCount(), 0u);
  // The join ensures the off-thread call has finished before the count is read.
  std::thread([&] { hud.dismiss(); }).join();
  EXPECT_EQ(ProgressHUDTesting::misuseCount(), 1u);
}

TEST_F(HUDTest, ALongSessionKeepsOnlyTheLatestOperations) {
  const std::size_t limit = ProgressHUDTesting::kHistoryLimit;
  const std::size_t shown = 2 * limit + 3;
  for (std::size_t i = 0; i < shown; ++i) hud.showInfo("toast " + std::to_string(i));
  hud.dismiss();
  const auto history = ProgressHUDTesting::history();
  ASSERT_EQ(history.size(), limit);
  // With a limit of 10, 23 toasts and the dismissal make 24 operations; the last 10 run from
  // "toast 14" to "toast 22", then the dismissal.
  EXPECT_EQ(history.front().text, "toast " + std::to_string(shown + 1 - limit));
  EXPECT_EQ(history[limit - 2].text, "toast " + std::to_string(shown - 1));
  EXPECT_EQ(history.back().kind, ProgressHUDTesting::Operation::Kind::dismiss);
  ProgressHUDTesting::reset();
  EXPECT_TRUE(ProgressHUDTesting::history().empty());
}
