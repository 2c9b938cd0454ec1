// How the real engine starts its browser: in one step with the program's start, so that none of
// the game's fork handlers runs (one may wait for the game's threads, another holds the game's
// locks meanwhile) and no lock is copied; the program still gets its pipe on descriptors 3 and 4,
// /dev/null for the standard ones, no other descriptor, a process group of its own and SIGKILL
// when the thread that started it ends. vesk-spawn-probe stands in for the browser.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/webkit/ChromiumWebEngine.h"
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
