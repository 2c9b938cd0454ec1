#pragma once

// A program run as a child process with its output discarded: for the tests that kill a game at
// random points and start it again on the same app folder, and for those whose game is a second
// process of the test program itself (startOwnTest). Also a child forked from the test itself
// (forkChild), watched the same way: a child that hangs is killed, never waited for without end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace VeskTesting {

// Whether a test may fork while other threads of it allocate. The sanitizers' allocators (as this
// compiler builds them) are not locked across a fork: a child made while another thread of the
// parent allocates may wait for ever on the allocator's lock, whatever the code under test does.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kForkWhileThreadsAllocate = false;
#else
inline constexpr bool kForkWhileThreadsAllocate = true;
#endif

// Whether a child forked from a process with threads may start threads of its own: the thread
// sanitizer ends such a child at its first thread.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadsInAForkedChild = false;
#else
inline constexpr bool kThreadsInAForkedChild = true;
#endif

// True in a child made by forkChild. Such a child holds what the parent's other threads held at
// the fork, with no thread left to free it: it runs no leak check at its exit (see TestApp.cpp).
inline std::atomic<bool> inForkedChild{false};

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // A child already made by fork().
  explicit ChildProcess(pid_t forked) : pid_(forked) {}

  explicit ChildProcess(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    if (pid_ > 0 && !status_) kill();
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The exit status once the child has ended, else nothing.
  std::optional<int> poll() {
    if (status_ || pid_ <= 0) return status_;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_;
  }
  // SIGKILL, then the status.
  int kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = status;
    return status;
  }
  std::optional<int> wait(std::chrono::seconds bound) {
    const auto end = Clock::now() + bound;
    while (Clock::now() < end) {
      if (poll()) return status_;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// How `child` ended within `bound`: empty when it exited with status 0, else what went wrong (a
// child still running then is killed).
inline std::string failureOf(ChildProcess& child, std::chrono::seconds bound) {
  const auto status = child.wait(bound);
  if (!status) {
    child.kill();
    return "did not end within " + std::to_string(bound.count()) + " s, killed";
  }
  if (WIFSIGNALED(*status)) return "ended by signal " + std::to_string(WTERMSIG(*status));
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return "status " + std::to_string(*status);
  return "";
}

// A copy of this process made by fork() that runs `body` and ends with exit(its result), running
// the exit handlers it inherited. Null when fork fails. The copy holds only the forking thread:
// `body` meets whatever the parent's other threads held at the fork.
inline std::unique_ptr<ChildProcess> forkChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    inForkedChild = true;
    std::exit(body());
  }
  if (pid < 0) return nullptr;
  return std::make_unique<ChildProcess>(pid);
}

// This test program again, started fresh, running only the test `test` ("Suite.Name") with the
// environment variable `variable` set to `value` for it; that test reads the variable and skips
// without it. Null when the variable cannot be set.
inline std::unique_ptr<ChildProcess> startOwnTest(const std::string& test, const char* variable,
                                                  const std::string& value) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  if (setenv(variable, value.c_str(), 1) != 0) return nullptr;
  auto child =
      std::make_unique<ChildProcess>(std::vector<std::string>{self, "--gtest_filter=" + test});
  unsetenv(variable);
  return child;
}

}  // namespace VeskTesting
