#include "support/listener/OwnProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace VeskTesting {
namespace {

// Names the one test that a process started by handedToAProcessOfItsOwn runs.
constexpr const char* kHandedTestVariable = "VESK_TEST_HANDED_OVER";
// A handed-over test gets as long as ctest gives any test.
constexpr auto kHandedTestBound = std::chrono::seconds(120);

int testsStarted = 0;
bool handedOver = false;  // the running test was handed to a process of its own

class CountTests : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    ++testsStarted;
    handedOver = false;
  }
};

// A fatal failure of the running test, recorded without leaving the caller: gtest then runs
// neither the test's body nor the rest of a fixture's SetUp that checks for it, where a non-fatal
// one followed by a skip would run the body without its fixture.
void failFatally(const std::string& message) { FAIL() << message; }

const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new CountTests);
  return true;
}();

}  // namespace

bool handedToAProcessOfItsOwn() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!test) return false;
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  const char* handed = std::getenv(kHandedTestVariable);
  if (handed && name == handed) return false;
  if (testsStarted <= 1) return false;

  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=" + name;
  std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()),
                             nullptr};
  // The environment as it is, less sharding (the new process runs its one test whatever shard
  // this is) and with the handed test named.
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    const std::string key = variable.substr(0, variable.find('='));
    if (key == kHandedTestVariable || key == "GTEST_TOTAL_SHARDS" || key == "GTEST_SHARD_INDEX")
      continue;
    variables.push_back(variable);
  }
  variables.push_back(std::string(kHandedTestVariable) + "=" + name);
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  std::fflush(nullptr);
  handedOver = true;
  pid_t child = -1;
  if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    failFatally("could not start a process of its own for " + name);
    return true;
  }
  const auto end = std::chrono::steady_clock::now() + kHandedTestBound;
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (ended != child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    failFatally(name + " did not end within its bound in a process of its own");
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    failFatally(name + " failed in a process of its own (status " + std::to_string(status) +
                "); its output is above");
  }
  return true;
}

bool ranInAProcessOfItsOwn() { return handedOver; }

}  // namespace VeskTesting
