// How the real engine starts its browser: in one step with the program's start, so that none of
// the game's fork handlers runs (one may wait for the game's threads, another holds the game's
// locks meanwhile) and no lock is copied; the program still gets its pipe on descriptors 3 and 4,
// /dev/null for the standard ones, no other descriptor, a process group of its own and SIGKILL
// when the thread that started it ends. vesk-spawn-probe stands in for the browser.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/webkit/ChromiumWebEngine.h"
#include "platform/webkit/ChromiumWebEngineTesting.h"
#include "support/ChildProcess.h"
#include "support/TestApp.h"

using VeskPlatform::ChromiumWebEngine;

namespace {

// Every fork of this process from the first call on, counted by a fork handler of its own.
std::atomic<int> forks{0};
int forksSoFar() {
  static const bool registered = ::pthread_atfork([] { ++forks; }, nullptr, nullptr) == 0;
  EXPECT_TRUE(registered);
  return forks.load();
}

// What is written to `fd` until the other end closes it (a minute at most).
std::string readToTheEnd(int fd) {
  std::string text;
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < end) {
    pollfd poller{fd, POLLIN, 0};
    if (::poll(&poller, 1, 100) <= 0) continue;
    char chunk[1024];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text + "(still open after a minute)";
}

struct Pipe {
  Pipe() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
  ~Pipe() {
    for (const int fd : ends)
      if (fd >= 0) ::close(fd);
  }
  void closeTheProgramsEnd() {
    ::close(ends[1]);
    ends[1] = -1;
  }
  int ends[2] = {-1, -1};  // ours, the program's
};

TEST(BrowserProcessStart, RunsNoForkHandlerAndGivesTheProgramOnlyItsPipeAndAGroupOfItsOwn) {
  const int before = forksSoFar();
  // A descriptor of the game that its exec would keep: the program must not get it.
  const int kept = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(kept, 0);
  Pipe pipe;
  const int pid = ChromiumWebEngine::startProcess({VESK_SPAWN_PROBE, "report"}, pipe.ends[1]);
  ::close(kept);
  ASSERT_GT(pid, 0) << std::strerror(errno);
  VeskTesting::ChildProcess program(pid);
  EXPECT_EQ(forks.load(), before) << "a fork handler ran";
  pipe.closeTheProgramsEnd();
  EXPECT_EQ(readToTheEnd(pipe.ends[0]),
            "descriptors 0 1 2 3 4\n"
            "stdin /dev/null\nstdout /dev/null\nstderr /dev/null\n"
            "3 and 4 one socket\n"
            "own process group\n"
            "parent-death signal " +
                std::to_string(SIGKILL) + "\n");
  EXPECT_EQ(VeskTesting::failureOf(program, std::chrono::seconds(60)), "");
}

// On a kernel without close_range the new process closes the game's descriptors one by one while
// the game's thread waits: those that are open, not every number the limit allows. A raised limit
// and a descriptor numbered just below it: the program still gets none of the game's descriptors,
// and the start makes about one close call per descriptor open.
TEST(BrowserProcessStart, WithoutCloseRangeOnlyTheOpenDescriptorsAreClosed) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit raised = before;
  raised.rlim_cur = std::min<rlim_t>(before.rlim_max, 1 << 20);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  const int high = static_cast<int>(raised.rlim_cur) - 1;
  const int null = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null, 0);
  const int kept = ::dup2(null, high);  // a descriptor of the game that its exec would keep
  ::close(null);
  ASSERT_EQ(kept, high) << std::strerror(errno);
  Pipe pipe;
  int open = 0;  // the descriptors of this process, which the new process starts with
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    open += entry.path().filename().string() != "." ? 1 : 0;
  }

  VeskPlatform::ChromiumWebEngineTesting::startWithoutCloseRange(true);
  const int pid = ChromiumWebEngine::startProcess({VESK_SPAWN_PROBE, "report"}, pipe.ends[1]);
  VeskPlatform::ChromiumWebEngineTesting::startWithoutCloseRange(false);
  const long closes = VeskPlatform::ChromiumWebEngineTesting::closesOfTheLastStart();
  ::close(high);
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_GT(pid, 0) << std::strerror(errno);
  VeskTesting::ChildProcess program(pid);
  pipe.closeTheProgramsEnd();
  const std::string report = readToTheEnd(pipe.ends[0]);
  EXPECT_EQ(report.substr(0, report.find('\n')), "descriptors 0 1 2 3 4");
  // The open ones (counted with the one that listed them) and the two copies the start makes.
  EXPECT_GT(closes, 0);
  EXPECT_LE(closes, open + 2) << "descriptors 5 to " << high << " closed one by one";
  EXPECT_EQ(VeskTesting::failureOf(program, std::chrono::seconds(60)), "");
}

TEST(BrowserProcessStart, TheProgramIsKilledWhenTheThreadThatStartedItEnds) {
  Pipe pipe;
  int pid = -1;
  std::thread([&] {
    pid = ChromiumWebEngine::startProcess({VESK_SPAWN_PROBE, "wait"}, pipe.ends[1]);
  }).join();
  ASSERT_GT(pid, 0);
  // The pipe stays open: only the signal ends the program.
  VeskTesting::ChildProcess program(pid);
  const auto status = program.wait(std::chrono::seconds(60));
  ASSERT_TRUE(status) << "the program outlived the thread that started it";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "status " << *status;
}

TEST(BrowserProcessStart, AProgramThatCannotRunIsAnErrorAtOnce) {
  Pipe pipe;
  errno = 0;
  EXPECT_EQ(ChromiumWebEngine::startProcess({"/nonexistent/browser"}, pipe.ends[1]), -1);
  EXPECT_EQ(errno, ENOENT);
}

// The engine itself starts its browser this way: the probe stands in for the browser.
class BrowserProcessStartByTheEngine : public VeskTesting::AppTest {};

TEST_F(BrowserProcessStartByTheEngine, RunsNoForkHandler) {
  const int before = forksSoFar();
  ::setenv("VESK_BROWSER", VESK_SPAWN_PROBE, 1);
  auto engine = std::make_shared<ChromiumWebEngine>(VeskPlatform::WKWebViewConfiguration{});
  ::unsetenv("VESK_BROWSER");
  EXPECT_GT(engine->browserPid(), 0);
  EXPECT_EQ(forks.load(), before) << "a fork handler ran";
  engine->close();
}

}  // namespace
