// The SDK's pages and views can outlive the game's main function: the game's window still holds
// them when the process exits, and they are destroyed with the other static objects. Whatever
// they log then (a page noting its release, a page told that the keyboard went down with a text
// field) reaches neither the game, which is exiting too, nor the static objects the exit has
// already destroyed (the game's delegate slot among them); the process ends normally.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "VeskAPI/DaduDIDCallBackDelegate.h"
#include "VeskAPI/DaduDIDLogRecord.h"
#include "VeskAPI/VeskLogger.h"
#include "core/LogTestSupport.h"

namespace {

constexpr const char* kAtExit = "released while the process exits";

// A game that collects the SDK's log lines; a line logged during the exit ends the process with
// status 3, so that the test sees it.
class ExitingGame : public VeskTesting::NullDelegate {
 public:
  void onCollectLogWithResult(std::shared_ptr<VeskAPI::DaduDIDLogRecord> record) override {
    if (record->msg().find(kAtExit) != std::string::npos) ::_exit(3);
  }
  bool respondsToCollectLog() const override { return true; }
};

// Stands for a page the game's window holds: destroyed during the exit, after the SDK's own static
// objects (it was made before them), and it logs then.
struct LogsWhenDestroyed {
  ~LogsWhenDestroyed() { VeskAPI::info(VeskAPI::VeskLogger::login(), kAtExit); }
};

// An object the game keeps to its end on purpose; the leak checker of the sanitizer builds, which
// runs at that exit, is told so.
void keptOnPurpose(const void* object) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_ignore_object(object);
#else
  (void)object;
#endif
}

TEST(ProcessExit, WhatIsLoggedWhileTheProcessExitsReachesNobodyAndTheProcessEndsNormally) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, as a game's
  EXPECT_EXIT(
      {
        static LogsWhenDestroyed heldByTheWindow;
        VeskAPI::VeskLogger::updateConfig(true, false);  // lines to the game, no log file
        VeskAPI::VeskLogger::initHandlers();
        auto game = std::make_shared<ExitingGame>();
        // The game keeps a reference of its own to the end.
        static const auto* kept = new std::shared_ptr<ExitingGame>(game);
        keptOnPurpose(kept);
        VeskAPI::setSdkDelegate(game);
        VeskAPI::info(VeskAPI::VeskLogger::login(), "while the game runs");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
