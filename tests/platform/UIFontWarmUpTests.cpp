// The text measure's warm-up: made key, the app's window starts a thread that loads the regular
// and the bold face, then lays a line out in each font shown first. A game that forks meanwhile
// gets children that measure texts of their own; a game that ends meanwhile ends whole; the first
// dialog's texts then cost the main thread no font matching.
#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/uikit/PangoText.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIFontTesting.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "platform/uikit/UIWindowTesting.h"
#include "support/ChildProcess.h"
#include "support/listener/OwnProcess.h"

// Exit handlers registered by any thread but the one watching, while it watches. This program's
// definition comes before the C library's for every library of the process (a library's atexit()
// registers through it).
namespace {
std::atomic<bool> watchingExitHandlers{false};
std::atomic<pthread_t> watchingThread{};
std::atomic<int> exitHandlersOfOtherThreads{0};
}  // namespace

extern "C" __attribute__((visibility("default"))) int __cxa_atexit(void (*handler)(void*),
                                                                   void* argument, void* dso) {
  using Register = int (*)(void (*)(void*), void*, void*);
  static const auto next = reinterpret_cast<Register>(::dlsym(RTLD_NEXT, "__cxa_atexit"));
  if (watchingExitHandlers && !pthread_equal(pthread_self(), watchingThread.load())) {
    ++exitHandlersOfOtherThreads;
  }
  return next(handler, argument, dso);
}

namespace {

using VeskPlatform::UIFont;

// The process may end while the warm-up runs. The text shaper frees its tables in exit handlers
// that it registers as it first shapes a text: registered by the warm-up's thread as it lays its
// lines out, they would run before the warm-up's own (which waits for it), and free what it reads.
// They are registered by the thread that starts the warm-up, before it.
// Ready at the warm-up thread's last step (set as the test starts).
std::future<void> warmUpEndsBeforeItsThread() {
  auto ended = std::make_shared<std::promise<void>>();
  VeskPlatform::UIFontTesting::setWarmUpThreadEnding([ended] { ended->set_value(); });
  return ended->get_future();
}

TEST(UIFontWarmUp, TheWarmUpRegistersNoExitHandlerThatRunsBeforeItsOwn) {
  VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
  const auto ended = warmUpEndsBeforeItsThread();
  watchingThread = pthread_self();
  watchingExitHandlers = true;
  std::make_shared<VeskPlatform::UIWindow>(std::make_shared<VeskPlatform::UIViewController>())
      ->makeKeyAndVisible();
  ASSERT_EQ(VeskPlatform::warmUpTextMeasure().wait_for(std::chrono::seconds(60)),
            std::future_status::ready);
  // Its layouts come after the faces: the whole of it, until its thread's last step.
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  watchingExitHandlers = false;
  EXPECT_EQ(exitHandlersOfOtherThreads.load(), 0);
  // What the warm-up left out is set up by the first text measured.
  EXPECT_GT(UIFont::systemFont(15).sizeOfText("Share 分享").width, 0);
  VeskPlatform::UIWindowTesting::resetKeyWindow();
}

// The share dialog's texts, in the fonts it shows them in, measured on the main thread once the
// warm-up is over: pango matches no font for them (the warm-up did, for their metrics and
// glyphs), which was most of the dialog's slice.
std::atomic<pthread_t> countingThread{};
std::atomic<int> fontMatchesOfTheCountingThread{0};
}  // namespace

extern "C" __attribute__((visibility("default"))) int FcConfigSubstitute(void* config,
                                                                         void* pattern, int kind) {
  using Substitute = int (*)(void*, void*, int);
  static const auto next = reinterpret_cast<Substitute>(::dlsym(RTLD_NEXT, "FcConfigSubstitute"));
  const pthread_t counting = countingThread.load();
  if (counting != pthread_t{} && pthread_equal(pthread_self(), counting)) {
    ++fontMatchesOfTheCountingThread;
  }
  return next(config, pattern, kind);
}

namespace {

TEST(UIFontWarmUp, TheShareDialogsFontsAreReadyOnceTheWarmUpEnds) {
  VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
  const auto ended = warmUpEndsBeforeItsThread();
  std::make_shared<VeskPlatform::UIWindow>(std::make_shared<VeskPlatform::UIViewController>())
      ->makeKeyAndVisible();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  countingThread = pthread_self();
  const struct {
    const char* text;
    UIFont font;
  } shown[] = {{"Share on Facebook", UIFont::boldSystemFont(17)},
               {"example.com", UIFont::systemFont(13)},
               {"A quote of the game", UIFont::systemFont(15)},
               {"#VeskGame", UIFont::systemFont(15)}};
  for (const auto& text : shown) {
    EXPECT_GT(text.font.sizeOfText(text.text, 0, 268).width, 0) << text.text;
  }
  countingThread = pthread_t{};
  EXPECT_EQ(fontMatchesOfTheCountingThread.load(), 0);
  // A font the warm-up left out is matched by its first measure (what the count would see).
  countingThread = pthread_self();
  EXPECT_GT(UIFont::systemFont(31.5).sizeOfText("Share").width, 0);
  countingThread = pthread_t{};
  EXPECT_GT(fontMatchesOfTheCountingThread.load(), 0);
  VeskPlatform::UIWindowTesting::resetKeyWindow();
}

// A thread that used GLib hands its caches back to GLib's allocator as it ends, under GLib's own
// locks, after the warm-up's future is ready: a fork waits for the warm-up's thread to be gone, so
// that no child finds those locks held. Here the thread's last work lasts half a second.
std::atomic<bool> warmUpThreadEnded{false};

TEST(UIFontWarmUp, AForkWaitsForTheWarmUpsThreadToEnd) {
  VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
  VeskPlatform::UIFontTesting::setWarmUpThreadEnding([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    warmUpThreadEnded = true;
  });
  std::make_shared<VeskPlatform::UIWindow>(std::make_shared<VeskPlatform::UIViewController>())
      ->makeKeyAndVisible();
  ASSERT_EQ(VeskPlatform::warmUpTextMeasure().wait_for(std::chrono::seconds(60)),
            std::future_status::ready);
  const auto child = VeskTesting::forkChild([] { return 0; });
  ASSERT_TRUE(child);
  EXPECT_TRUE(warmUpThreadEnded) << "the fork went ahead while the warm-up's thread still ran";
  EXPECT_EQ(VeskTesting::failureOf(*child, std::chrono::seconds(60)), "");
  VeskPlatform::UIWindowTesting::resetKeyWindow();
}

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
  // while it holds the measure (it takes tens of milliseconds), and more once it has loaded the
  // faces, while its thread ends; then waited for.
  const auto loaded = VeskPlatform::warmUpTextMeasure();
  std::vector<std::unique_ptr<VeskTesting::ChildProcess>> children;
  int afterTheLoad = 0;
  while (children.size() < 30 || afterTheLoad < 10) {
    if (loaded.wait_for(std::chrono::seconds(0)) == std::future_status::ready) ++afterTheLoad;
    children.push_back(VeskTesting::forkChild([&] {
      const auto size = UIFont::systemFont(15).sizeOfText(text);
      return size.width > 0 && size.height > 0 ? 0 : 1;
    }));
    ASSERT_TRUE(children.back());
  }
  // One bound for them all: a hung child is killed once it passed.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (std::size_t i = 0; i < children.size(); ++i) {
    const auto left =
        std::chrono::duration_cast<std::chrono::seconds>(end - std::chrono::steady_clock::now());
    EXPECT_EQ(VeskTesting::failureOf(*children[i], std::max(left, std::chrono::seconds(1))), "")
        << "child " << i;
  }
  const auto size = UIFont::systemFont(15).sizeOfText(text);
  EXPECT_GT(size.width, 0);
  VeskPlatform::UIWindowTesting::resetKeyWindow();
}

// Pango matches and sorts the faces of a font it has not used yet on threads of its own, which go
// on letting fontconfig's objects go, under fontconfig's locks, after the text is measured. Here
// each of those threads takes its time over it, and says so: a fork that waits for them finds none
// at it, and a child forked without waiting would find one at it (and the lock it held, held for
// ever).
std::atomic<pthread_t> measuringThread{};
std::atomic<int> helpersLettingPatternsGo{0};
}  // namespace

extern "C" __attribute__((visibility("default"))) void FcPatternDestroy(void* pattern) {
  using Destroy = void (*)(void*);
  static const auto next = reinterpret_cast<Destroy>(::dlsym(RTLD_NEXT, "FcPatternDestroy"));
  const pthread_t measuring = measuringThread.load();
  if (measuring == pthread_t{} || pthread_equal(pthread_self(), measuring)) return next(pattern);
  ++helpersLettingPatternsGo;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  next(pattern);
  --helpersLettingPatternsGo;
}

namespace {

TEST(UIFontWarmUp, AForkWaitsForTheThreadsPangoStartedForANewFont) {
  VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
  // However long they take on a busy machine.
  VeskPlatform::UIFontTesting::setForkWaitBound(std::chrono::minutes(1));
  measuringThread = pthread_self();
  std::vector<std::unique_ptr<VeskTesting::ChildProcess>> children;
  for (int round = 0; round < 4; ++round) {
    const double size = 20.5 + round;  // sizes no earlier measure of this process used
    ASSERT_GT(UIFont::systemFont(size).sizeOfText("Latin 分享").width, 0);
    children.push_back(VeskTesting::forkChild([size] {
      if (helpersLettingPatternsGo != 0) return 2;
      return UIFont::systemFont(size).sizeOfText("Latin 分享 2").width > 0 ? 0 : 1;
    }));
    ASSERT_TRUE(children.back());
  }
  measuringThread = pthread_t{};
  for (std::size_t i = 0; i < children.size(); ++i) {
    EXPECT_EQ(VeskTesting::failureOf(*children[i], std::chrono::seconds(60)), "") << "child " << i;
  }
}

}  // namespace
