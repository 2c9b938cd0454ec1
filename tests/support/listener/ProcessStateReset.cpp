// Each test starts the SDK as a new game does. Run whole, in one process, a test program
// puts the SDK's process-wide state back before every test (under ctest each test has a
// process of its own and the reset finds nothing to undo).
#include <gtest/gtest.h>

#include "support/SdkProcessState.h"

namespace {

class ResetBeforeEachTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { VeskTesting::resetSdkProcessState(); }
};

const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetBeforeEachTest);
  return true;
}();

}  // namespace
