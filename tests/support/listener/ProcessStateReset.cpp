// Each test starts the SDK as a new game does. Run whole, in one process, a test program
// puts the SDK's process-wide state back before every test (under ctest each test has a
// process of its own and runs no reset).
#include <gtest/gtest.h>

#include "support/SdkProcessState.h"

namespace {

class ResetBeforeEachTest : public ::testing::EmptyTestEventListener {
  // The first test meets the state of a new process: nothing to undo. Resetting anyway would make
  // objects (the event dispatcher) whose loggers are taken before the test sets up its logging.
  void OnTestStart(const ::testing::TestInfo&) override {
    if (testsStarted_++ > 0) VeskTesting::resetSdkProcessState();
  }
  int testsStarted_ = 0;
};

const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetBeforeEachTest);
  return true;
}();

}  // namespace
