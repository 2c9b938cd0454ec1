// The text measure's warm-up: made key, the app's window starts a thread that loads the regular
// and the bold face. A game that forks meanwhile gets children that measure texts of their own.
#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "platform/uikit/UIWindowTesting.h"
#include "support/ChildProcess.h"
#include "support/listener/OwnProcess.h"

namespace {

using VeskPlatform::UIFont;

TEST(UIFontWarmUp, ChildrenForkedWhileTheFacesLoadMeasureTexts) {
  // The warm-up runs once per process: this test needs the first window of its process.
  VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
  if (!VeskTesting::kForkWhileThreadsAllocate) {
    GTEST_SKIP() << "this build's allocator is not locked across a fork";
  }
  const std::string text = "Share on Facebook 分享";
  std::make_shared<VeskPlatform::UIWindow>(std::make_shared<VeskPlatform::UIViewController>())
      ->makeKeyAndVisible();
  // Children forked one after the other from the moment the warm-up starts, so that some come
  // while it holds the measure (it takes tens of milliseconds), then waited for.
  std::vector<std::unique_ptr<VeskTesting::ChildProcess>> children;
  for (int i = 0; i < 30; ++i) {
    children.push_back(VeskTesting::forkChild([&] {
      const auto size = UIFont::systemFont(15).sizeOfText(text);
      return size.width > 0 && size.height > 0 ? 0 : 1;
    }));
    ASSERT_TRUE(children.back());
  }
  // One bound for them all: a hung child is killed once it passed.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (std::size_t i = 0; i < children.size(); ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(
        end - std::chrono::steady_clock::now());
    EXPECT_EQ(VeskTesting::failureOf(*children[i], std::max(left, std::chrono::seconds(1))), "")
        << "child " << i;
  }
  const auto size = UIFont::systemFont(15).sizeOfText(text);
  EXPECT_GT(size.width, 0);
  VeskPlatform::UIWindowTesting::resetKeyWindow();
}

}  // namespace
