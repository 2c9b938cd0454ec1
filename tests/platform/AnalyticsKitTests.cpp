// The analytics kit stand-in: which configurations start, how an event is built, the event file,
// and that the file gets every line when the game's process ends (also while other threads track)
// or forks (also while other threads use the kit).
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileIO.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/kits/AnalyticsKitTesting.h"
#include "platform/logging/OSLog.h"
#include "support/BusyThreads.h"
#include "support/ChildProcess.h"
#include "support/TestApp.h"
#include "support/listener/OwnProcess.h"
#include <linux/filter.h>
#include <linux/seccomp.h>

using namespace VeskPlatform;

namespace {

std::vector<nlohmann::json> fileLines(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The kit's log entry for a torn last line it cut off at an opening.
std::string tornLineLog(const std::string& fileName, std::size_t bytes) {
  return "event file \"" + fileName +
         "\": its last line was cut short when a process ended, cut off (1 torn line, " +
         std::to_string(bytes) + " bytes)";
}

// From now on the calling thread (and threads it starts) fails every attempt to open a file with
// EACCES; other threads are not affected. False where the system does not allow the filter.
bool forbidOpeningFilesOnThisThread() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 2, 0),
#ifdef SYS_open
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_open, 1, 0),
#else
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 1, 0),
#endif
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace

class AnalyticsKitTest : public VeskTesting::AppTest {};

TEST_F(AnalyticsKitTest, StartsOnlyWithAnAppIdAServerAndAPlainName) {
  const std::vector<AnalyticsConfig> refused = {
      {"vesk_sdk", "", "https://collector.example"},
      {"vesk_sdk", "app-1", ""},
      {"", "app-1", "https://collector.example"},
      {"..", "app-1", "https://collector.example"},
      {"../escape", "app-1", "https://collector.example"},
  };
  for (const auto& config : refused) {
    EXPECT_EQ(AnalyticsKit::start(config), nullptr) << config.instanceName << "|" << config.appId;
  }
  EXPECT_EQ(AnalyticsKit::instance("vesk_sdk"), nullptr);

  auto first = AnalyticsKit::start({"vesk_sdk", "app-1", "https://collector.example"});
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(AnalyticsKit::instance("vesk_sdk"), first);
  EXPECT_EQ(first->config().appId, "app-1");
  EXPECT_EQ(AnalyticsKit::startRequests().size(), refused.size() + 1);

  // The distinct id stays the same for an instance and differs between instances.
  auto second = AnalyticsKit::start({"vesk_sdk", "app-2", "https://collector.example"});
  EXPECT_EQ(AnalyticsKit::instance("vesk_sdk"), second);
  EXPECT_EQ(first->distinctId(), first->distinctId());
  EXPECT_NE(first->distinctId(), second->distinctId());
  EXPECT_EQ(first->distinctId().size(), 36u);
}

TEST_F(AnalyticsKitTest, EventCarriesSuperThenDynamicThenItsOwnProperties) {
  auto instance = AnalyticsKit::start({"game", "app-1", "https://collector.example"});
  ASSERT_NE(instance, nullptr);
  instance->setSuperProperties({{"a", "super"}, {"b", "super"}, {"c", "super"}, {"gone", 1}});
  instance->clearSuperProperties();
  instance->setSuperProperties({{"a", "super"}, {"b", "super"}, {"c", "super"}});
  int built = 0;
  instance->setDynamicSuperProperties([&built] {
    ++built;
    return nlohmann::json{{"b", "dynamic"}, {"c", "dynamic"}, {"n", built}};
  });

  instance->track("first", {{"c", "own"}});
  instance->login("cp-7");
  instance->track("second", nlohmann::json::object());
  instance->logout();
  instance->setDynamicSuperProperties(nullptr);
  instance->track("third", {{"x", true}});

  const auto events = instance->events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].properties,
            (nlohmann::json{{"a", "super"}, {"b", "dynamic"}, {"c", "own"}, {"n", 1}}));
  EXPECT_FALSE(events[0].accountId.has_value());
  EXPECT_EQ(events[1].properties["n"], 2);  // the provider runs for every event
  EXPECT_EQ(events[1].accountId, "cp-7");
  EXPECT_EQ(events[2].properties,
            (nlohmann::json{{"a", "super"}, {"b", "super"}, {"c", "super"}, {"x", true}}));
  EXPECT_FALSE(events[2].accountId.has_value());

  std::vector<std::string> operations;
  for (const auto& call : instance->calls()) operations.push_back(call.operation);
  EXPECT_EQ(operations, (std::vector<std::string>{"setSuperProperties", "clearSuperProperties",
                                                  "setSuperProperties", "setDynamicSuperProperties",
                                                  "track", "login", "track", "logout",
                                                  "setDynamicSuperProperties", "track"}));
  // A track call records what the caller passed, not the event as built.
  EXPECT_EQ(instance->calls()[4].argument,
            (nlohmann::json{{"event", "first"}, {"properties", {{"c", "own"}}}}));
}

TEST_F(AnalyticsKitTest, EveryEventIsOneJsonLineInAPrivateFile) {
  app.clock()->setWallTime(std::chrono::system_clock::from_time_t(1709251509) +
                           std::chrono::milliseconds(42));
  auto instance = AnalyticsKit::start({"vesk_sdk", "app-1", "https://collector.example"});
  ASSERT_NE(instance, nullptr);
  instance->setSuperProperties({{"plan_id", "7"}});
  instance->login("cp-7");
  instance->track("sdk_login", {{"sdk_login_event_id", 1011}});
  instance->logout();
  instance->track("sdk_pay", {{"money", 6.0}});
  AnalyticsKit::flush();

  const std::string path = app.rootPath() + "/Library/Analytics/vesk_sdk.jsonl";
  EXPECT_EQ(instance->eventFilePath(), path);
  const auto lines = fileLines(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            (nlohmann::json{{"time", "2024-03-01T00:05:09.042Z"},
                            {"app_id", "app-1"},
                            {"event", "sdk_login"},
                            {"distinct_id", instance->distinctId()},
                            {"account_id", "cp-7"},
                            {"properties", {{"plan_id", "7"}, {"sdk_login_event_id", 1011}}}}));
  EXPECT_FALSE(lines[1].contains("account_id"));
  EXPECT_EQ(lines[1]["properties"]["money"], 6.0);

  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AnalyticsKitTest, ConcurrentTrackingKeepsWholeLinesAndTheProviderMayCallBack) {
  auto instance = AnalyticsKit::start({"vesk_sdk", "app-1", "https://collector.example"});
  ASSERT_NE(instance, nullptr);
  // A provider that reads the instance back must not deadlock.
  AnalyticsInstance* self = instance.get();  // not a shared_ptr: the instance keeps the provider
  instance->setDynamicSuperProperties([self] {
    return nlohmann::json{{"supers", self->superProperties().size()}};
  });

  constexpr int kThreads = 4, kEvents = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&instance, t] {
      for (int i = 0; i < kEvents; ++i) {
        instance->setSuperProperties({{"thread", t}});
        instance->track("e", {{"i", i}, {"t", t}});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  AnalyticsKit::flush();

  EXPECT_EQ(instance->events().size(), static_cast<std::size_t>(kThreads * kEvents));
  const auto lines = fileLines(instance->eventFilePath());  // each line parses as JSON
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEvents));
}

TEST_F(AnalyticsKitTest, ALongSessionKeepsOnlyTheLatestCallsAndEventsInMemory) {
  auto instance = AnalyticsKit::start({"game", "app-1", "https://collector.example"});
  ASSERT_NE(instance, nullptr);
  const std::size_t limit = AnalyticsInstance::kRecordLimit;
  const std::size_t tracked = 3 * limit + 7;
  for (std::size_t i = 0; i < tracked; ++i) {
    instance->track("event_" + std::to_string(i), {{"i", i}});
    if (i % 2 == 0) instance->login("account-" + std::to_string(i));
  }
  const auto events = instance->events();
  ASSERT_EQ(events.size(), limit);
  EXPECT_EQ(events.front().name, "event_" + std::to_string(tracked - limit));
  EXPECT_EQ(events.back().name, "event_" + std::to_string(tracked - 1));
  const auto calls = instance->calls();
  ASSERT_EQ(calls.size(), limit);
  EXPECT_EQ(calls.back().operation, "login");
  EXPECT_EQ(calls.back().argument, "account-" + std::to_string(tracked - 1));
  EXPECT_EQ(calls[calls.size() - 2].argument["event"], "event_" + std::to_string(tracked - 1));
  // The event file still holds every event, in the order they were tracked.
  AnalyticsKit::flush();
  const auto lines = fileLines(instance->eventFilePath());
  ASSERT_EQ(lines.size(), tracked);
  for (std::size_t i = 0; i < tracked; ++i) {
    ASSERT_EQ(lines[i]["event"], "event_" + std::to_string(i)) << "line " << i;
  }
}

// Tracking costs the game's thread no file work: the kit's own thread writes the lines. A thread
// that may not open files tracks an event, and its line is in the file all the same, after the
// line of the event tracked before it on another thread.
TEST_F(AnalyticsKitTest, TheThreadThatTracksLeavesTheEventFileToTheKit) {
  auto instance = AnalyticsKit::start({"vesk_sdk", "app-1", "https://collector.example"});
  ASSERT_NE(instance, nullptr);
  instance->track("before", {{"i", 1}});

  bool filtered = false;
  int openError = 0;
  std::thread game([&] {
    filtered = forbidOpeningFilesOnThisThread();
    if (!filtered) return;
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // the filter holds on this thread
    openError = fd < 0 ? errno : 0;
    if (fd >= 0) ::close(fd);
    instance->track("from_the_game", {{"i", 2}});
  });
  game.join();
  if (!filtered) GTEST_SKIP() << "this system does not let a thread filter its own system calls";
  ASSERT_EQ(openError, EACCES);
  EXPECT_EQ(instance->events().size(), 2u);

  AnalyticsKit::flush();
  const auto lines = fileLines(instance->eventFilePath());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["event"], "before");
  EXPECT_EQ(lines[1]["event"], "from_the_game");
  EXPECT_EQ(lines[1]["properties"]["i"], 2);
}

// An event file that a process's end left with a torn last line (a write cut short, no line end)
// is mended when it is next opened, before any line goes in: the torn line is cut off, whatever
// it holds (also a whole object: without its line end it is no event), and logged with its bytes;
// every whole line stays, and the next line is a line of its own. A file that ends with a whole
// line, an empty one and a missing one are left as they are, with nothing logged.
TEST_F(AnalyticsKitTest, ATornLastLineIsCutOffAtTheNextOpeningAndLogged) {
  const std::string whole1 = R"({"app_id":"app-1","event":"one","properties":{}})"
                             "\n";
  const std::string whole2 = R"({"app_id":"app-1","event":"two","properties":{"i":2}})"
                             "\n";
  const std::string longWhole = R"({"app_id":"app-1","event":"long","properties":{"pad":")" +
                                std::string(100000, 'x') + "\"}}\n";
  struct Case {
    const char* name;                 // the instance, and its file
    std::optional<std::string> kept;  // the whole lines; nothing: no file
    std::string torn;                 // what follows them
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, ""},
      {"empty", "", ""},
      {"whole", whole1 + whole2, ""},
      {"blank_line_at_the_end", whole1 + "\n", ""},
      {"torn_after_whole_lines", whole1 + whole2, R"({"app_id":"app-1","event":"th)"},
      {"torn_alone", "", R"({"app_id":"app-1","ev)"},
      {"torn_line_that_parses", whole1, R"({"app_id":"app-1","event":"parses","properties":{}})"},
      {"torn_one_byte", whole1, "{"},
      {"torn_longer_than_a_read", whole1 + whole2,
       R"({"app_id":"app-1","event":"big","properties":{"pad":")" + std::string(200000, 'y')},
      {"torn_alone_longer_than_a_read", "", std::string(150000, 'z')},
      {"torn_after_a_long_whole_line", whole1 + longWhole, R"({"app_id")"},
  };
  const std::string folder = app.rootPath() + "/Library/Analytics";
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  for (const auto& c : cases) {
    if (c.kept)
      std::ofstream(folder + "/" + c.name + ".jsonl", std::ios::binary) << *c.kept << c.torn;
  }

  std::vector<std::string> logged;
  std::mutex loggedLock;
  OSLog::setObserver([&](const OSLog::Entry& entry) {
    std::lock_guard<std::mutex> lock(loggedLock);
    if (entry.category == "Analytics") logged.push_back(entry.text);
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> lock(loggedLock);
      logged.clear();
    }
    const auto instance = AnalyticsKit::start({c.name, "app-1", "https://collector.example"});
    ASSERT_NE(instance, nullptr);
    const std::string path = instance->eventFilePath();
    EXPECT_EQ(std::filesystem::exists(path), c.kept.has_value());
    if (c.kept) {
      const std::string opened = fileBytes(path);
      EXPECT_EQ(opened.size(), c.kept->size()) << "the file's length once opened";
      EXPECT_TRUE(opened == *c.kept) << "the whole lines changed at the opening";
    }
    {
      std::lock_guard<std::mutex> lock(loggedLock);
      if (c.torn.empty()) {
        EXPECT_EQ(logged, std::vector<std::string>{});
      } else {
        EXPECT_EQ(logged, std::vector<std::string>{
                              tornLineLog(std::string(c.name) + ".jsonl", c.torn.size())});
      }
    }
    // The next line is a line of its own, after every whole line.
    instance->track("after_the_opening", {{"i", 1}});
    AnalyticsKit::flush();
    const std::string bytes = fileBytes(path);
    const std::string before = c.kept.value_or("");
    ASSERT_TRUE(bytes.compare(0, before.size(), before) == 0) << "the whole lines changed";
    const std::string added = bytes.substr(before.size());
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(added.back(), '\n');
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1);
    const auto line = nlohmann::json::parse(added, nullptr, false);
    ASSERT_TRUE(line.is_object()) << added.substr(0, 200);
    EXPECT_EQ(line.value("event", ""), "after_the_opening");
  }
  OSLog::setObserver(nullptr);
}

// A file first written after the app root changed (no instance was started on it) is opened, and
// mended, by the first line written to it, on the kit's thread: the torn line is cut off and
// logged, and the line goes in on a line of its own.
TEST_F(AnalyticsKitTest, AFileFirstOpenedByItsFirstLineIsMendedBeforeIt) {
  auto instance = AnalyticsKit::start({"game", "app-1", "https://collector.example"});
  ASSERT_NE(instance, nullptr);
  VeskTesting::TestApp other;  // the app root is now the other one's
  const std::string kept = R"({"app_id":"app-1","event":"one","properties":{}})"
                           "\n";
  const std::string torn = R"({"app_id":"app-1","event":"two","prop)";
  const std::string folder = other.rootPath() + "/Library/Analytics";
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  std::ofstream(folder + "/game.jsonl", std::ios::binary) << kept << torn;

  std::vector<std::string> logged;
  std::mutex loggedLock;
  std::condition_variable loggedChanged;
  OSLog::setObserver([&](const OSLog::Entry& entry) {
    std::lock_guard<std::mutex> lock(loggedLock);
    if (entry.category == "Analytics") logged.push_back(entry.text);
    loggedChanged.notify_all();
  });
  instance->track("first_in_the_other_root", {});
  AnalyticsKit::flush();
  std::unique_lock<std::mutex> lock(loggedLock);
  // The kit's thread logs the mend once the line is written, so after flush() has returned; the
  // bound only keeps a missing log line from hanging the test.
  loggedChanged.wait_for(lock, std::chrono::seconds(60), [&] { return !logged.empty(); });
  lock.unlock();
  OSLog::setObserver(nullptr);
  lock.lock();
  EXPECT_EQ(logged, std::vector<std::string>{tornLineLog("game.jsonl", torn.size())});
  const std::string bytes = fileBytes(folder + "/game.jsonl");
  ASSERT_EQ(bytes.substr(0, kept.size()), kept);
  const auto lines = fileLines(folder + "/game.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["event"], "first_in_the_other_root");
}

namespace {

// Names the game's process of the exit test and what it does: "<events to track> <app root>".
constexpr const char* kExitGameVariable = "VESK_ANALYTICS_EXIT_GAME";

std::vector<std::string> eventNames(const std::vector<nlohmann::json>& lines) {
  std::vector<std::string> names;
  for (const auto& line : lines) names.push_back(line.value("event", ""));
  return names;
}

// The game's process ends with this status when a line tracked after the kit's queue was written
// out at exit is not in the file once track() returns (the process may end right after).
constexpr int kLineNotWrittenAtOnce = 3;

// Tracks one event when it is destroyed: code of the game that reports while statics go.
struct TracksWhenDestroyed {
  std::string event;
  bool writtenAtOnce;  // destroyed after the kit's queue was written out
  ~TracksWhenDestroyed() {
    auto instance = AnalyticsKit::instance("game");
    if (!instance) return;
    instance->track(event, {{"at", "exit"}});
    if (!writtenAtOnce) return;
    const auto lines = fileLines(instance->eventFilePath());
    if (lines.empty() || lines.back().value("event", "") != event) {
      std::_Exit(kLineNotWrittenAtOnce);
    }
  }
};

}  // namespace

// A game tracks and returns from main, without a call that writes the lines out: every line is
// in the file all the same, also those of statics destroyed before and after the kit's queue is
// written out at exit.
TEST(AnalyticsKitExit, EveryTrackedLineIsInTheFileAfterTheGameReturnsFromMain) {
  for (const int tracked : {1, 100, 5000}) {
    VeskTesting::TestApp app;
    const auto game = VeskTesting::startOwnTest("AnalyticsKitExit.GameTracksAndReturnsFromMain",
                                                kExitGameVariable,
                                                std::to_string(tracked) + " " + app.rootPath());
    ASSERT_TRUE(game && game->started());
    const auto status = game->wait(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "the game's process did not end, " << tracked << " events";
    ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
    ASSERT_NE(WEXITSTATUS(*status), kLineNotWrittenAtOnce)
        << "a line tracked after the exit's write-out was not in the file when track returned";
    ASSERT_EQ(WEXITSTATUS(*status), 0);

    std::vector<std::string> expected;
    for (int i = 0; i < tracked; ++i) expected.push_back("event_" + std::to_string(i));
    expected.push_back("tracked_by_a_static_made_after_the_first_event");
    expected.push_back("tracked_by_a_static_made_before_the_first_event");
    EXPECT_EQ(eventNames(fileLines(app.rootPath() + "/Library/Analytics/game.jsonl")), expected)
        << tracked << " events";
  }
}

TEST(AnalyticsKitExit, GameTracksAndReturnsFromMain) {
  const char* setting = std::getenv(kExitGameVariable);
  if (!setting) {
    GTEST_SKIP() << "runs as the game's process of "
                    "EveryTrackedLineIsInTheFileAfterTheGameReturnsFromMain";
  }
  const std::string text = setting;
  const int tracked = std::stoi(text.substr(0, text.find(' ')));
  AppContainer::setRoot(text.substr(text.find(' ') + 1));
  Clock::current();  // made before the statics below, so it is still there when they go
  auto instance = AnalyticsKit::start({"game", "app-1", "https://collector.example"});
  ASSERT_NE(instance, nullptr);

  // Made before the first event: destroyed after the kit's queue was written out at exit.
  static TracksWhenDestroyed early{"tracked_by_a_static_made_before_the_first_event", true};
  for (int i = 0; i < tracked; ++i) instance->track("event_" + std::to_string(i), {{"i", i}});
  // Made after it: destroyed before.
  static TracksWhenDestroyed late{"tracked_by_a_static_made_after_the_first_event", false};
}

namespace {
// Names the game's process of the test below: "<app root>".
constexpr const char* kLateFirstEventGameVariable = "VESK_ANALYTICS_LATE_FIRST_EVENT_GAME";
}  // namespace

// A game's first event comes after its exit handlers ran: the C library's last flush of its output
// streams, which exit() makes after every handler, reports it. No write-out at exit is to come
// then, so its line is written before track() returns, and is in the file when the process is gone.
// Played a few times: a line left to the writer thread would race the process's end.
TEST(AnalyticsKitExit, AFirstEventTrackedAfterTheExitHandlersRanIsInTheFile) {
  for (int play = 0; play < 5; ++play) {
    VeskTesting::TestApp app;
    const auto game =
        VeskTesting::startOwnTest("AnalyticsKitExit.GameTracksItsFirstEventAfterItsExitHandlers",
                                  kLateFirstEventGameVariable, app.rootPath());
    ASSERT_TRUE(game && game->started());
    ASSERT_EQ(VeskTesting::failureOf(*game, std::chrono::seconds(60)), "");
    EXPECT_EQ(eventNames(fileLines(app.rootPath() + "/Library/Analytics/game.jsonl")),
              std::vector<std::string>{"tracked_while_the_output_is_flushed"})
        << "play " << play;
  }
}

TEST(AnalyticsKitExit, GameTracksItsFirstEventAfterItsExitHandlers) {
  const char* root = std::getenv(kLateFirstEventGameVariable);
  if (!root) {
    GTEST_SKIP() << "runs as the game's process of "
                    "AFirstEventTrackedAfterTheExitHandlersRanIsInTheFile";
  }
  AppContainer::setRoot(root);
  ASSERT_NE(AnalyticsKit::start({"game", "app-1", "https://collector.example"}), nullptr);
  cookie_io_functions_t reporting{};
  reporting.write = [](void*, const char*, std::size_t size) -> ssize_t {
    if (auto game = AnalyticsKit::instance("game")) {
      game->track("tracked_while_the_output_is_flushed", {});
    }
    return static_cast<ssize_t>(size);
  };
  FILE* output = ::fopencookie(nullptr, "w", reporting);
  ASSERT_NE(output, nullptr);
  ASSERT_GE(std::fputs("kept in the stream's buffer until exit() flushes it", output), 0);
}

namespace {
// Names the game's process of the test below: "<app root> <report file>".
constexpr const char* kAfterTheCloseGameVariable = "VESK_ANALYTICS_AFTER_THE_CLOSE_GAME";
// The game's process ends with this status when a game thread's track() made after the kit's
// files were closed did not return within a bound.
constexpr int kTrackDidNotReturn = 4;
}  // namespace

// The kit's files are closed at exit while a game thread goes on tracking: every track() of that
// thread returns at once (exit work that joins it would wait for ever otherwise), its line whole
// in the file whatever its size (a line is no longer dropped for crossing a 4 KiB block of the
// file), or, when its write fails (the event file is a folder), dropped and logged once with the
// count so far. The thread that ends the process, in exit work that runs after the close (here the
// C library's last flush of the output streams), then tracks on the same instance, and its line is
// in the file when its track() returns.
TEST(AnalyticsKitExit,
     AfterTheCloseAnotherThreadsTrackReturnsWithItsWholeLineWrittenOrItsFailureLogged) {
  VeskTesting::TestApp app;
  const std::string report = app.folder() + "/report";
  // The file of the instance "unwritable" is a folder: every write to it fails.
  ASSERT_TRUE(
      std::filesystem::create_directories(app.rootPath() + "/Library/Analytics/unwritable.jsonl"));
  const auto game =
      VeskTesting::startOwnTest("AnalyticsKitExit.GameTracksOnAThreadAfterTheClose",
                                kAfterTheCloseGameVariable, app.rootPath() + " " + report);
  ASSERT_TRUE(game && game->started());
  const auto status = game->wait(std::chrono::seconds(60));
  if (!status) game->kill();
  ASSERT_TRUE(status) << "the game's process did not end within 60 s, killed";
  ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
  ASSERT_NE(WEXITSTATUS(*status), kTrackDidNotReturn)
      << "a game thread's track() after the close did not return within 30 s";
  ASSERT_NE(WEXITSTATUS(*status), kLineNotWrittenAtOnce)
      << "the ending thread's line was not in the file when its track() returned";
  ASSERT_EQ(WEXITSTATUS(*status), 0);
  const auto lines = fileLines(app.rootPath() + "/Library/Analytics/game.jsonl");
  EXPECT_EQ(
      eventNames(lines),
      (std::vector<std::string>{"before_the_end", "short_after_the_close", "long_after_the_close",
                                "longer_after_the_close", "tracked_by_the_ending_thread"}));
  if (lines.size() == 5) {
    EXPECT_EQ(lines[2]["properties"]["pad"], std::string(5000, 'x'));
    EXPECT_EQ(lines[3]["properties"]["pad"], std::string(70000, 'x'));
  }
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "written 3, dropped 1\n"
            "error [VeskPlatform:Analytics] event \"after_the_close_into_a_folder\" dropped: its "
            "line could not be written (1 dropped)\n");
}

TEST(AnalyticsKitExit, GameTracksOnAThreadAfterTheClose) {
  const char* setting = std::getenv(kAfterTheCloseGameVariable);
  if (!setting) {
    GTEST_SKIP()
        << "runs as the game's process of "
           "AfterTheCloseAnotherThreadsTrackReturnsWithItsWholeLineWrittenOrItsFailureLogged";
  }
  std::string root;
  static auto* const report = new std::string();  // read by the exit work: never destroyed
  std::istringstream(setting) >> root >> *report;
  AppContainer::setRoot(root);
  Clock::current();
  const auto instance = AnalyticsKit::start({"game", "app-1", "https://collector.example"});
  ASSERT_NE(instance, nullptr);
  const auto unwritable = AnalyticsKit::start({"unwritable", "app-1", "https://collector.example"});
  ASSERT_NE(unwritable, nullptr);
  instance->track("before_the_end", {});  // the writer runs; its write-out at exit is registered

  // The kit's log entries, as a host that reads the log sees them.
  static auto* const logged = new std::vector<std::string>();
  static auto* const loggedLock = new std::mutex();
  OSLog::setObserver([](const OSLog::Entry& entry) {
    if (entry.category != "Analytics") return;
    std::lock_guard<std::mutex> lock(*loggedLock);
    logged->push_back(std::string(toString(entry.type)) + " [" + entry.subsystem + ":" +
                      entry.category + "] " + entry.text);
  });

  // A game thread that tracks once the exit handlers ran (the kit's last one closed the files):
  // a short event, one longer than a 4 KiB block of the file, one of many blocks, and one whose
  // file cannot be written.
  static std::atomic<bool> handlersRan{false};
  static std::atomic<bool> tracked{false};
  std::thread([instance, unwritable] {
    while (!handlersRan) std::this_thread::yield();
    instance->track("short_after_the_close", {{"i", 1}});
    instance->track("long_after_the_close", {{"pad", std::string(5000, 'x')}});
    instance->track("longer_after_the_close", {{"pad", std::string(70000, 'x')}});
    unwritable->track("after_the_close_into_a_folder", {});
    tracked = true;
  }).detach();

  cookie_io_functions_t reporting{};
  reporting.write = [](void*, const char*, std::size_t size) -> ssize_t {
    handlersRan = true;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!tracked) {
      if (std::chrono::steady_clock::now() > bound) std::_Exit(kTrackDidNotReturn);
      std::this_thread::yield();
    }
    const auto game = AnalyticsKit::instance("game");
    if (!game) std::_Exit(2);
    game->track("tracked_by_the_ending_thread", {});
    const auto lines = fileLines(game->eventFilePath());
    if (lines.empty() || lines.back().value("event", "") != "tracked_by_the_ending_thread") {
      std::_Exit(kLineNotWrittenAtOnce);
    }
    const auto afterTheClose = AnalyticsKitTesting::linesAfterTheClose();
    std::ofstream out(*report);
    out << "written " << afterTheClose.written << ", dropped " << afterTheClose.dropped << "\n";
    std::lock_guard<std::mutex> lock(*loggedLock);
    for (const auto& entry : *logged) out << entry << "\n";
    return static_cast<ssize_t>(size);
  };
  FILE* output = ::fopencookie(nullptr, "w", reporting);
  ASSERT_NE(output, nullptr);
  ASSERT_GE(std::fputs("kept in the stream's buffer until exit() flushes it", output), 0);
}

// A host that registered its exit work before it opened, with dlopen, a library that starts the
// kit (whose exit handlers thus run first), while four threads of the library track, returns from
// main. Its exit work, once a thread tracked after the close, tracks on the same instance: after
// it stopped and joined those threads when they are its workers (a thread that tracks after the
// close must return from track(), or the join waits for ever), or while they go on tracking. The
// host ends, the exit work's line is in the file (the last one once the workers are joined), and
// every line is whole but, while threads go on tracking, at most one at the file's end: a write
// that the process's end cut short (its track() never returned; the next opening cuts it off).
// Played a few times.
TEST(AnalyticsKitExit, AHostThatOpensTheKitAfterRegisteringItsExitWorkEndsWithThatWorksLine) {
  for (const bool joined : {true, false}) {
    for (int play = 0; play < 3; ++play) {
      SCOPED_TRACE(std::string(joined ? "workers joined by the exit work" : "threads tracking") +
                   ", play " + std::to_string(play));
      VeskTesting::TestApp app;
      std::vector<std::string> args = {VESK_ANALYTICS_EXIT_HOST, VESK_ANALYTICS_EXIT_LIBRARY,
                                       app.rootPath()};
      if (joined) args.push_back("joined");
      VeskTesting::ChildProcess host(args);
      ASSERT_TRUE(host.started());
      const auto status = host.wait(std::chrono::seconds(60));
      if (!status) host.kill();
      ASSERT_TRUE(status) << "the host did not end within 60 s (killed): its exit work waits for "
                             "a thread that tracked after the kit's files were closed";
      ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
      ASSERT_NE(WEXITSTATUS(*status), 4) << "no thread tracked after the close within 30 s";
      ASSERT_EQ(WEXITSTATUS(*status), 0) << "the exit work's line was not in the file";
      const std::string left = fileBytes(app.rootPath() + "/Library/Analytics/game.jsonl");
      const std::size_t lastEnd = left.rfind('\n');
      const std::size_t whole = lastEnd == std::string::npos ? 0 : lastEnd + 1;
      if (joined) {
        EXPECT_EQ(whole, left.size())
            << "a torn line after the workers were joined: " << left.substr(whole, 200);
      }
      std::vector<std::string> names;
      std::istringstream in(left.substr(0, whole));
      for (std::string text; std::getline(in, text);) {
        const auto line = nlohmann::json::parse(text, nullptr, false);
        ASSERT_TRUE(line.is_object()) << "not a whole line: " << text.substr(0, 200);
        names.push_back(line.value("event", ""));
      }
      ASSERT_FALSE(names.empty());
      EXPECT_EQ(names.front(), "started");
      EXPECT_EQ(std::count(names.begin(), names.end(), "tracked_by_the_hosts_exit_work"), 1);
      if (joined) {
        EXPECT_EQ(names.back(), "tracked_by_the_hosts_exit_work");
      }
    }
  }
}

namespace {
// Names the game's process of the test below: "<app root of the start> <app root of the lines>".
constexpr const char* kTrackingLogGameVariable = "VESK_ANALYTICS_TRACKING_LOG_GAME";
constexpr int kEventsQueued = 50;
}  // namespace

// A game whose log observer tracks, and the kit's thread logs a torn line (the first line written
// after the app root changed mends that root's file) while the game ends with lines queued behind
// that one: the observer tracks from the kit's thread once the write-out at exit began. Its
// track() returns (the kit's thread cannot wait for lines that only it writes), the game ends, and
// every line is in the file in order, the observer's last.
TEST(AnalyticsKitExit, ALogObserverThatTracksOnTheKitsThreadAtExitLetsTheGameEnd) {
  VeskTesting::TestApp started;
  VeskTesting::TestApp other;
  const std::string folder = other.rootPath() + "/Library/Analytics";
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  std::ofstream(folder + "/game.jsonl", std::ios::binary)
      << R"({"app_id":"app-1","event":"one","properties":{}})"
         "\n"
      << R"({"app_id":"app-1","event":"two","prop)";
  const auto game = VeskTesting::startOwnTest("AnalyticsKitExit.GameWhoseLogObserverTracksAtExit",
                                              kTrackingLogGameVariable,
                                              started.rootPath() + " " + other.rootPath());
  ASSERT_TRUE(game && game->started());
  ASSERT_EQ(VeskTesting::failureOf(*game, std::chrono::seconds(60)), "");
  std::vector<std::string> expected = {"one"};
  for (int i = 0; i < kEventsQueued; ++i) expected.push_back("queued_" + std::to_string(i));
  expected.push_back("tracked_from_the_log");
  EXPECT_EQ(eventNames(fileLines(folder + "/game.jsonl")), expected);
}

TEST(AnalyticsKitExit, GameWhoseLogObserverTracksAtExit) {
  const char* setting = std::getenv(kTrackingLogGameVariable);
  if (!setting) {
    GTEST_SKIP() << "runs as the game's process of "
                    "ALogObserverThatTracksOnTheKitsThreadAtExitLetsTheGameEnd";
  }
  std::string startedRoot;
  std::string otherRoot;
  std::istringstream(setting) >> startedRoot >> otherRoot;
  AppContainer::setRoot(startedRoot);
  static auto* const instance = new std::shared_ptr<AnalyticsInstance>(
      AnalyticsKit::start({"game", "app-1", "https://collector.example"}));
  ASSERT_NE(*instance, nullptr);
  AppContainer::setRoot(otherRoot);
  static std::atomic<bool> ending{false};
  OSLog::setObserver([](const OSLog::Entry& entry) {
    if (entry.category != "Analytics" || entry.text.find("cut short") == std::string::npos) return;
    // The kit's thread, with the game's lines queued behind the one it wrote: until the game
    // ends and its exit work writes the queue out (30 s at most).
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ending || !AnalyticsKitTesting::writtenOutAtExit()) {
      if (std::chrono::steady_clock::now() > bound) std::_Exit(3);
      std::this_thread::yield();
    }
    (*instance)->track("tracked_from_the_log", {});
  });
  (*instance)->track("queued_0", {});  // mends the other root's file, on the kit's thread
  // Runs before the kit's write-out at exit, registered with the first line.
  ASSERT_EQ(std::atexit([] { ending = true; }), 0);
  for (int i = 1; i < kEventsQueued; ++i) (*instance)->track("queued_" + std::to_string(i), {});
}

namespace {

// Names the game's process of the test below and what it does: "<exit|return> <events the main
// thread tracks first> <bytes of padding an event carries> <app root> <working folder> <counts
// file>".
constexpr const char* kThreadsGameVariable = "VESK_ANALYTICS_THREADS_GAME";
// The game's threads that track besides its main thread (thread kTrackingThreads).
constexpr int kTrackingThreads = 4;

// The game's threads write here how many of their track() calls have returned, one count a
// thread, and how many of their events the kit's log says it dropped, into a file they map: what
// a thread stored is in the file when its process is gone, however it went.
struct ReturnedCounts {
  std::atomic<std::uint32_t> count[kTrackingThreads + 1];
  std::atomic<std::uint32_t> dropped[kTrackingThreads + 1];
};

std::string threadEvent(int thread, std::uint32_t i) {
  return "t" + std::to_string(thread) + "_" + std::to_string(i);
}
// The thread and number of a threadEvent name.
std::optional<std::pair<int, std::uint32_t>> threadEventOf(const std::string& name) {
  if (name.size() < 4 || name[0] != 't') return std::nullopt;
  const char* end = name.data() + name.size();
  int thread = -1;
  std::uint32_t i = 0;
  const auto afterThread = std::from_chars(name.data() + 1, end, thread);
  if (afterThread.ec != std::errc() || afterThread.ptr == end || *afterThread.ptr != '_' ||
      thread < 0 || thread > kTrackingThreads) {
    return std::nullopt;
  }
  const auto afterNumber = std::from_chars(afterThread.ptr + 1, end, i);
  if (afterNumber.ec != std::errc() || afterNumber.ptr != end) return std::nullopt;
  return std::make_pair(thread, i);
}

}  // namespace

// A game thread calls exit() while the main thread and four others track, or the main thread
// returns from main while four others track; the threads go on tracking until the process is gone
// (also their first event, when the exit comes first). Every event whose track() returned is in the
// file exactly once, whole, in the order of its thread, none dropped (also those tracked after the
// kit's files were closed, large ones included); nothing else is in the file but, at its end, the
// line of a write that the process's end cut short, which the next opening cuts off and logs; the
// process ends normally; and nothing appears in its working folder (the files are named from the
// app root, which the exit must not take away from the threads). Large events, whose writes take
// long, make a cut write likely. Each way of ending is played several times to meet the races,
// within a bound.
TEST(AnalyticsKitExit, EveryEventTrackedBeforeTheProcessIsGoneIsInTheFileWhileThreadsTrackAtExit) {
  struct Ending {
    const char* how;            // a game thread calls exit(), or the main thread returns
    std::uint32_t firstEvents;  // what the main thread tracks before that
    std::size_t padding = 0;    // bytes an event carries besides its number
  };
  constexpr std::size_t kLarge = 64 * 1024;
  const std::vector<Ending> endings = {
      {"exit", 0},          {"exit", 1},           {"exit", 200},         {"exit", 3000},
      {"return", 0},        {"return", 200},       {"return", 3000},      {"exit", 0, kLarge},
      {"exit", 20, kLarge}, {"return", 0, kLarge}, {"return", 20, kLarge}};
  constexpr int kPlays = 4;  // of each ending, unless the bound comes first
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int played = 0, tornTails = 0;
  for (int play = 0; play < kPlays; ++play) {
    for (const auto& ending : endings) {
      if (play > 0 && std::chrono::steady_clock::now() > bound) break;
      SCOPED_TRACE(std::string(ending.how) + " after " + std::to_string(ending.firstEvents) +
                   " events of " + std::to_string(ending.padding) + " more bytes, play " +
                   std::to_string(play));
      VeskTesting::TestApp app;
      const std::string working = app.folder() + "/working";
      const std::string counts = app.folder() + "/returned";
      ASSERT_TRUE(std::filesystem::create_directory(working));
      std::ofstream(counts, std::ios::binary) << std::string(sizeof(ReturnedCounts), '\0');

      const auto game = VeskTesting::startOwnTest(
          "AnalyticsKitExit.GameTracksOnSeveralThreadsWhileItEnds", kThreadsGameVariable,
          std::string(ending.how) + " " + std::to_string(ending.firstEvents) + " " +
              std::to_string(ending.padding) + " " + app.rootPath() + " " + working + " " + counts);
      ASSERT_TRUE(game && game->started());
      ASSERT_EQ(VeskTesting::failureOf(*game, std::chrono::seconds(60)), "");
      ++played;

      std::uint32_t returned[kTrackingThreads + 1] = {};
      std::uint32_t dropped[kTrackingThreads + 1] = {};
      {
        std::ifstream in(counts, std::ios::binary);
        in.read(reinterpret_cast<char*>(returned), sizeof returned);
        in.read(reinterpret_cast<char*>(dropped), sizeof dropped);
        ASSERT_TRUE(in);
      }
      // The file as the game left it: whole lines, and at most one torn line at its end (a write
      // that the process's end cut short).
      const std::string path = app.rootPath() + "/Library/Analytics/game.jsonl";
      const std::string left = fileBytes(path);
      const std::size_t whole = left.rfind('\n') == std::string::npos ? 0 : left.rfind('\n') + 1;
      if (whole < left.size()) ++tornTails;
      std::vector<std::vector<std::uint32_t>> written(kTrackingThreads + 1);
      std::istringstream in(left.substr(0, whole));
      for (std::string text; std::getline(in, text);) {
        const auto line = nlohmann::json::parse(text, nullptr, false);
        const auto event = threadEventOf(line.is_object() ? line.value("event", "") : "");
        if (!event) {
          ADD_FAILURE() << "not a whole line of the game: " << text.substr(0, 200);
          continue;
        }
        written[event->first].push_back(event->second);
      }
      for (int thread = 0; thread <= kTrackingThreads; ++thread) {
        // 0 .. returned-1 in order, and perhaps the one under way when the process went; none
        // dropped (no write fails here).
        const auto& events = written[thread];
        const std::uint32_t tracked = returned[thread];
        std::vector<std::uint32_t> expected(tracked);
        std::iota(expected.begin(), expected.end(), 0u);
        if (events.size() == expected.size() + 1) expected.push_back(tracked);
        if (events != expected || dropped[thread] != 0) {
          const auto firstWrong =
              std::mismatch(events.begin(), events.end(), expected.begin(), expected.end());
          ADD_FAILURE() << "thread " << thread << ": " << tracked << " returned, " << events.size()
                        << " lines, " << dropped[thread]
                        << " logged as dropped, the first missing or out of place at line "
                        << (firstWrong.first - events.begin());
        }
      }

      // The next opening of the file (an instance started on it) cuts the torn line off, logs it
      // with its bytes, and keeps every whole line.
      std::vector<std::string> logged;
      OSLog::setObserver([&logged](const OSLog::Entry& entry) {
        if (entry.category == "Analytics") logged.push_back(entry.text);
      });
      ASSERT_NE(AnalyticsKit::start({"game", "app-1", "https://collector.example"}), nullptr);
      OSLog::setObserver(nullptr);
      AnalyticsKit::reset();
      const std::string mended = fileBytes(path);
      EXPECT_EQ(mended.size(), whole) << "the file's length after its next opening";
      EXPECT_TRUE(mended == left.substr(0, whole)) << "the whole lines changed at the opening";
      if (whole < left.size()) {
        EXPECT_EQ(logged, std::vector<std::string>{tornLineLog("game.jsonl", left.size() - whole)});
      } else {
        EXPECT_EQ(logged, std::vector<std::string>{});
      }
      EXPECT_TRUE(std::filesystem::is_empty(working))
          << "the game left files in its working folder";
      if (HasFailure()) return;
    }
  }
  EXPECT_GE(played, static_cast<int>(endings.size()));
  ::testing::Test::RecordProperty("plays", played);
  ::testing::Test::RecordProperty("torn_tails", tornTails);
}

TEST(AnalyticsKitExit, GameTracksOnSeveralThreadsWhileItEnds) {
  const char* setting = std::getenv(kThreadsGameVariable);
  if (!setting) {
    GTEST_SKIP() << "runs as the game's process of "
                    "EveryEventTrackedBeforeTheProcessIsGoneIsInTheFileWhileThreadsTrackAtExit";
  }
  std::istringstream words(setting);
  std::string how, root, working, counts;
  std::uint32_t firstEvents = 0;
  std::size_t padding = 0;
  words >> how >> firstEvents >> padding >> root >> working >> counts;
  ASSERT_EQ(::chdir(working.c_str()), 0);
  AppContainer::setRoot(root);
  const auto instance = AnalyticsKit::start({"game", "app-1", "https://collector.example"});
  ASSERT_NE(instance, nullptr);
  const int fd = ::open(counts.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  void* mapped = ::mmap(nullptr, sizeof(ReturnedCounts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* returned = new (mapped) ReturnedCounts;
  // The kit logs each event it drops: 'event "<name>" dropped: ...'.
  OSLog::setObserver([returned](const OSLog::Entry& entry) {
    const std::string prefix = "event \"";
    if (entry.category != "Analytics" || entry.text.rfind(prefix, 0) != 0) return;
    const auto quote = entry.text.find('"', prefix.size());
    const auto event = threadEventOf(entry.text.substr(prefix.size(), quote - prefix.size()));
    if (event) returned->dropped[event->first].fetch_add(1);
  });

  const std::string pad(padding, 'x');
  const auto track = [instance, returned, pad](int thread, std::uint32_t events) {
    for (std::uint32_t i = 0; i < events; ++i) {
      instance->track(threadEvent(thread, i), {{"i", i}, {"pad", pad}});
      returned->count[thread].store(i + 1, std::memory_order_release);
    }
  };
  constexpr std::uint32_t kForEver = std::numeric_limits<std::uint32_t>::max();
  if (how == "exit") {
    // Started first: with no events to wait for, the exit may come before any thread tracks.
    std::thread([returned, firstEvents] {
      while (returned->count[kTrackingThreads].load(std::memory_order_acquire) < firstEvents) {
        std::this_thread::yield();
      }
      std::exit(0);
    }).detach();
  }
  for (int thread = 0; thread < kTrackingThreads; ++thread) {
    std::thread(track, thread, kForEver).detach();
  }
  // The main thread tracks until a game thread ends the process, or returns after its first events.
  track(kTrackingThreads, how == "exit" ? kForEver : firstEvents);
}

// Tests below fork while other threads of the test run: run whole, each has a process of its own,
// where no thread left by an earlier test holds a lock at the fork.
namespace {
// A forked child that has not ended by then waits for ever (on a lock a thread of the parent held
// at the fork) and is killed.
constexpr auto kChildBound = std::chrono::seconds(30);
}  // namespace

// A forked copy of a game that has tracked (the writer thread runs in the parent only, and lines
// may still be queued at the fork) writes its own lines and ends without waiting for the parent's
// writer; the lines it inherited are written once, by the parent.
TEST(AnalyticsKitFork, AForkedChildWritesItsOwnLinesAndLeavesTheParentsToTheParent) {
  VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
  VeskTesting::TestApp app;
  auto instance = AnalyticsKit::start({"game", "app-1", "https://collector.example"});
  ASSERT_NE(instance, nullptr);
  constexpr int kParentEvents = 300, kChildEvents = 20;
  for (int i = 0; i < kParentEvents; ++i) instance->track("parent_" + std::to_string(i), {});
  // Under a sanitizer the fork comes once the writer is idle (kForkWhileThreadsAllocate); the
  // other builds fork with the lines still queued.
  if (!VeskTesting::kForkWhileThreadsAllocate) AnalyticsKit::flush();

  const auto child = VeskTesting::forkChild([&] {
    for (int i = 0; i < kChildEvents; ++i) instance->track("child_" + std::to_string(i), {});
    AnalyticsKit::flush();
    return 0;  // exit() runs the exit handlers the child inherited
  });
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(VeskTesting::failureOf(*child, kChildBound), "");

  AnalyticsKit::flush();
  std::vector<std::string> parent, forked;
  for (const auto& name : eventNames(fileLines(instance->eventFilePath()))) {
    (name.rfind("child_", 0) == 0 ? forked : parent).push_back(name);
  }
  std::vector<std::string> expectedParent, expectedChild;
  for (int i = 0; i < kParentEvents; ++i) expectedParent.push_back("parent_" + std::to_string(i));
  for (int i = 0; i < kChildEvents; ++i) expectedChild.push_back("child_" + std::to_string(i));
  EXPECT_EQ(parent, expectedParent);
  EXPECT_EQ(forked, expectedChild);
}

// The Analytics folder is made by whoever writes a line first. Processes that find it missing at
// the same moment (forked children released together, and the parent's writer) each keep their
// line: the one whose folder comes second writes into the folder made meanwhile.
TEST(AnalyticsKitFork, ProcessesThatMakeTheEventFolderAtOnceEachKeepTheirLine) {
  VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
  VeskTesting::TestApp app;
  auto instance = AnalyticsKit::start({"game", "app-1", "https://collector.example"});
  ASSERT_NE(instance, nullptr);
  const std::string folder = app.rootPath() + "/Library/Analytics";
  // Shared with the children: how many are ready, and the start, which they wait for spinning so
  // that they go within a few instructions of each other.
  struct Start {
    std::atomic<int> ready;
    std::atomic<int> round;
  };
  void* shared =
      ::mmap(nullptr, sizeof(Start), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* start = new (shared) Start{{0}, {-1}};
  // Rounds until the bound, at least a few (a sanitizer's fork is slow).
  constexpr int kRounds = 30, kAtLeast = 5, kChildren = 4;
  const auto roundsBound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int round = 0; round < kRounds; ++round) {
    if (round >= kAtLeast && std::chrono::steady_clock::now() > roundsBound) break;
    AnalyticsKit::flush();  // the writer idle: nothing holds a lock at the forks
    std::filesystem::remove_all(folder);
    start->ready = 0;
    std::vector<std::unique_ptr<VeskTesting::ChildProcess>> children;
    for (int c = 0; c < kChildren; ++c) {
      children.push_back(VeskTesting::forkChild([&, c] {
        ++start->ready;
        const auto bound = std::chrono::steady_clock::now() + kChildBound;
        while (start->round.load() != round) {
          if (std::chrono::steady_clock::now() > bound) return 1;
        }
        instance->track("r" + std::to_string(round) + "_child" + std::to_string(c), {});
        return 0;
      }));
      ASSERT_NE(children.back(), nullptr);
    }
    const auto bound = std::chrono::steady_clock::now() + kChildBound;
    while (start->ready.load() < kChildren && std::chrono::steady_clock::now() < bound) {
      std::this_thread::yield();
    }
    start->round = round;
    instance->track("r" + std::to_string(round) + "_parent", {});
    for (auto& child : children) ASSERT_EQ(VeskTesting::failureOf(*child, kChildBound), "");
    AnalyticsKit::flush();

    std::vector<std::string> names = eventNames(fileLines(instance->eventFilePath()));
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"r" + std::to_string(round) + "_parent"};
    for (int c = 0; c < kChildren; ++c) {
      expected.push_back("r" + std::to_string(round) + "_child" + std::to_string(c));
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(names, expected) << "round " << round;
  }
  ::munmap(shared, sizeof(Start));
}

// Children forked while the parent's threads track, start instances, read the registry, name files
// under the app root, read the clock and write dates: each child uses the kit at once (the instance
// the threads use, the registry, a new instance) and ends through exit(); none waits for a lock
// that a thread of the parent held at the fork. Every line of the children and of the parent's
// threads is in the file once, in its thread's order.
TEST(AnalyticsKitFork, ChildrenForkedWhileThreadsUseTheKitNeverWaitForTheParentsLocks) {
  VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
  if (!VeskTesting::kForkWhileThreadsAllocate) {
    GTEST_SKIP() << "the sanitizer's allocator is not locked across a fork";
  }
  VeskTesting::TestApp app;
  Clock::setCurrent(nullptr);  // the system clock, as in a game (the manual one is a test's)
  auto instance = AnalyticsKit::start({"game", "app-1", "https://collector.example"});
  ASSERT_NE(instance, nullptr);
  instance->setDynamicSuperProperties([] { return nlohmann::json{{"dynamic", true}}; });

  constexpr int kThreads = 4, kChildren = 12, kChildEvents = 20;
  std::vector<int> trackedBy(kThreads, 0);
  VeskTesting::BusyThreads trackers;
  for (int t = 0; t < kThreads; ++t) {
    trackers.add([&, t, i = 0]() mutable {
      instance->track("p" + std::to_string(t) + "_" + std::to_string(i), {{"i", i}});
      if (i % 16 == 0) instance->setSuperProperties({{"thread", t}});
      if (t == 0 && i % 8 == 0) {
        // The registry's lock, and a new instance's made and an old one's dropped.
        AnalyticsKit::start({"other", "app-1", "https://collector.example"});
        AnalyticsKit::instance("game");
      }
      trackedBy[t] = ++i;
    });
  }
  // And threads that name files under the app root and read the clock, as the kit does with every
  // event, one for each lock on the way (the root's, the folders made's, the clock's), and one that
  // writes dates as a game does (the C library's conversion holds a lock of its own).
  const std::string library = AppContainer::libraryDirectory();
  VeskTesting::BusyThreads namers;
  namers.add([] { AppContainer::root(); });
  namers.add([&library] { FileIO::makeDirectoriesOnce(library, 0700); });
  namers.add([] { Clock::current(); });
  namers.add([] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
  });
  for (int c = 0; c < kChildren; ++c) {
    // Each fork comes while the threads are busy.
    ASSERT_TRUE(trackers.waitForSteps(200, kChildBound)) << "the parent's threads stopped";
    const auto child = VeskTesting::forkChild([&, c] {
      const std::string prefix = "c" + std::to_string(c) + "_";
      auto mine = AnalyticsKit::start({"child", "app-1", "https://collector.example"});
      for (int i = 0; i < kChildEvents; ++i) {
        instance->track(prefix + std::to_string(i), {});
        AnalyticsKit::instance("game")->setSuperProperties({{"child", c}});
        mine->track(prefix + std::to_string(i), {});
      }
      AnalyticsKit::flush();
      return 0;
    });
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(VeskTesting::failureOf(*child, kChildBound), "") << "child " << c;
  }
  trackers.stop();
  namers.stop();
  AnalyticsKit::flush();

  std::map<std::string, std::vector<int>> lines;  // "p0_", "c3_" -> the numbers in file order
  for (const auto& name : eventNames(fileLines(instance->eventFilePath()))) {
    const auto underscore = name.find('_');
    lines[name.substr(0, underscore + 1)].push_back(std::stoi(name.substr(underscore + 1)));
  }
  const auto upTo = [](int count) {
    std::vector<int> numbers(static_cast<std::size_t>(count));
    std::iota(numbers.begin(), numbers.end(), 0);
    return numbers;
  };
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(lines["p" + std::to_string(t) + "_"], upTo(trackedBy[t])) << "thread " << t;
  }
  for (int c = 0; c < kChildren; ++c) {
    EXPECT_EQ(lines["c" + std::to_string(c) + "_"], upTo(kChildEvents)) << "child " << c;
  }
  // The children's own instance wrote the same names to its own file.
  std::vector<std::string> own =
      eventNames(fileLines(app.rootPath() + "/Library/Analytics/child.jsonl"));
  EXPECT_EQ(own.size(), static_cast<std::size_t>(kChildren * kChildEvents));
}
