#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "VeskAPI/DaduDIDRotationConfig.h"
#include "VeskAPI/FileError.h"
#include "VeskAPI/FileRotationLogHandler.h"
#include "VeskAPI/OSLogHandler.h"
#include "core/LogTestSupport.h"
#include "support/FileSizeLimit.h"

using namespace VeskAPI;
using VeskPlatform::LogLevel;
using VeskPlatform::Metadata;
using VeskTesting::kFixedTimeText;
namespace fs = std::filesystem;

namespace {

class LogFile : public VeskTesting::LogTest {
 protected:
  std::unique_ptr<FileRotationLogHandler> makeHandler(std::uint64_t maxSize = 10485760,
                                                      std::uint8_t count = 3) {
    return std::make_unique<FileRotationLogHandler>("DaduDID.Login", "DaduDID/Log/dadudid.log",
                                                    "640", DaduDIDRotationConfig(maxSize, count),
                                                    Metadata{});
  }
  // The exact line (without CR LF) that `write` produces.
  static std::string expectedLine(const std::string& msg, const std::string& members = "") {
    return std::string(R"({"time":")") + kFixedTimeText +
           R"(","level":"info","label":"DaduDID.Login","caller":"LogFileTests.cpp#12","msg":")" +
           msg + "\"" + members + "}";
  }
  static void write(FileRotationLogHandler& handler, const std::string& msg,
                    const std::optional<Metadata>& metadata = std::nullopt) {
    handler.log(LogLevel::info, msg, metadata, "", "Module/Logs/LogFileTests.cpp", "fn", 12);
  }
  static void putFile(const std::string& path, const std::string& bytes, int ageSeconds = 0) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    if (ageSeconds > 0) {
      struct timespec times[2];
      times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - ageSeconds;
      times[0].tv_nsec = times[1].tv_nsec = 0;
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
  }
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
};

}  // namespace

TEST_F(LogFile, LinesAreByteExactJSONAppendedAfterExistingContent) {
  putFile(logPath(), "earlier line\r\n");
  auto handler = makeHandler();
  write(*handler, "hello");
  write(*handler, "hello", Metadata{{"b", "2"}, {"a", "1"}});
  EXPECT_EQ(readFile(logPath()), "earlier line\r\n" + expectedLine("hello") + "\r\n" +
                                     expectedLine("hello", R"(,"a":"1","b":"2")") + "\r\n");
}

TEST_F(LogFile, MessagesAndMetadataAreEscapedAsJSONStrings) {
  auto handler = makeHandler();
  const std::vector<std::string> messages = {
      "say \"hi\"",  "two\nlines\r\n",           "tab\there",
      "back\\slash", std::string("ctl\x01\x1f"), "你好 /path"};
  for (const auto& message : messages) write(*handler, message, Metadata{{"odd\"name", message}});

  auto lines = fileLines(logPath());
  ASSERT_EQ(lines.size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(lines[i].find('\n'), std::string::npos);
    auto object = nlohmann::json::parse(lines[i]);
    EXPECT_EQ(object.at("msg"), messages[i]);
    EXPECT_EQ(object.at("odd\"name"), messages[i]);
  }
  EXPECT_NE(lines[5].find(R"("msg":"你好 /path")"), std::string::npos);  // non-ASCII and "/" as is
  EXPECT_NE(lines[4].find(R"(ctl\u0001\u001f)"), std::string::npos);
}

TEST_F(LogFile, IllFormedUTF8BecomesReplacementCharactersAndEveryLineStaysJSON) {
  auto handler = makeHandler();
  struct Case {
    std::string bytes;
    std::string text;  // as the line's JSON gives it back
  };
  const std::vector<Case> cases = {
      {"bad \xff byte", "bad \uFFFD byte"},
      {"cut \xe4\xbd", "cut \uFFFD"},  // a sequence cut short at the end
      {"\xe4\xbd\xa0 then \xc0\xaf \"q\"", "你 then \uFFFD\uFFFD \"q\""},  // overlong "/"
      {"surrogate \xed\xa0\x80.", "surrogate \uFFFD\uFFFD\uFFFD."},
      {"你好", "你好"}};
  for (const auto& c : cases) {
    write(*handler, c.bytes, Metadata{{"key\xfe" + c.bytes, c.bytes}});
  }
  auto lines = fileLines(logPath());
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto object = nlohmann::json::parse(lines[i], nullptr, false);
    ASSERT_TRUE(object.is_object()) << lines[i];
    EXPECT_EQ(object.at("msg"), cases[i].text);
    EXPECT_EQ(object.at("key\uFFFD" + cases[i].text), cases[i].text);
  }
}

TEST_F(LogFile, RotatesOnlyWhenTheFileIsLargerThanTheLimit) {
  const std::uint64_t limit = 1000;
  const std::size_t lineBytes = expectedLine("x").size() + 2;
  for (const std::uint64_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    fs::remove_all(fs::path(logPath()).parent_path());
    const std::string before(limit - lineBytes + extra, 'p');
    putFile(logPath(), before);
    auto handler = makeHandler(limit);
    write(*handler, "x");
    if (extra == 0) {
      EXPECT_EQ(fs::file_size(logPath()), limit);
      EXPECT_FALSE(fs::exists(logPath() + ".1"));
    } else {
      // The line that took the file over the limit is archived right after it was written.
      EXPECT_EQ(readFile(logPath() + ".1"), before + expectedLine("x") + "\r\n");
      EXPECT_EQ(fs::file_size(logPath()), 0u);
      EXPECT_EQ(modeOf(logPath()), 0640u);
    }
  }
}

TEST_F(LogFile, RotationShiftsArchivesAndDeletesTheOldest) {
  putFile(logPath() + ".3", "gen3", 300);
  putFile(logPath() + ".2", "gen2", 200);
  putFile(logPath() + ".1", "gen1", 100);
  const std::string live(1001, 'L');
  putFile(logPath(), live);

  auto handler = makeHandler(1000, 3);
  write(*handler, "fresh");

  EXPECT_EQ(readFile(logPath()), expectedLine("fresh") + "\r\n");
  EXPECT_EQ(readFile(logPath() + ".1"), live);
  EXPECT_EQ(readFile(logPath() + ".2"), "gen1");
  EXPECT_EQ(readFile(logPath() + ".3"), "gen2");
  EXPECT_FALSE(fs::exists(logPath() + ".4"));
}

TEST_F(LogFile, AnyExtraExtensionCountsAsAnArchive) {
  putFile(logPath() + ".old", "old", 300);
  putFile(logPath() + ".1", "gen1", 100);
  putFile(logPath() + "x.1", "not an archive", 400);
  putFile(logPath(), std::string(1001, 'L'));

  auto handler = makeHandler(1000, 2);
  write(*handler, "fresh");

  // .old took generation 3 as the oldest and was deleted as the one too many.
  EXPECT_EQ(readFile(logPath() + ".1"), std::string(1001, 'L'));
  EXPECT_EQ(readFile(logPath() + ".2"), "gen1");
  EXPECT_FALSE(fs::exists(logPath() + ".3"));
  EXPECT_FALSE(fs::exists(logPath() + ".old"));
  EXPECT_EQ(readFile(logPath() + "x.1"), "not an archive");
}

TEST_F(LogFile, ARotationNeverRenamesOverAnArchive) {
  // By age .1 is the oldest, so it is due to become .3 - a name a newer archive holds.
  putFile(logPath() + ".1", "A", 300);
  putFile(logPath() + ".3", "C", 100);
  const std::string live(1001, 'L');
  putFile(logPath(), live);

  auto handler = makeHandler(1000, 3);
  write(*handler, "first");
  // The check before the append could not archive (.1 could not move, so the live file could not
  // take its name) and the line went into the live file; the check after it found the names
  // freed and rotated. Both older archives survive.
  EXPECT_EQ(readFile(logPath() + ".1"), live + expectedLine("first") + "\r\n");
  EXPECT_EQ(readFile(logPath() + ".2"), "C");
  EXPECT_EQ(readFile(logPath() + ".3"), "A");
  EXPECT_EQ(readFile(logPath()), "");
}

TEST_F(LogFile, VanishedLiveFileIsRecreatedOnTheNextLine) {
  const mode_t previous = ::umask(077);
  auto handler = makeHandler();
  EXPECT_EQ(modeOf(logPath()), 0640u);
  write(*handler, "a");

  // The live file is looked at again at most once a second: until then lines go to the file the
  // handler has open, deleted or not.
  // (The wall time the lines carry stays where the fixture set it.)
  const auto later = [&](std::chrono::milliseconds by) {
    app.clock()->advance(by);
    app.clock()->setWallTime(VeskTesting::fixedTime());
  };
  fs::remove(logPath());
  later(std::chrono::milliseconds(999));
  write(*handler, "lost");
  EXPECT_FALSE(fs::exists(logPath()));
  later(std::chrono::milliseconds(1));
  write(*handler, "b");
  EXPECT_EQ(readFile(logPath()), expectedLine("b") + "\r\n");
  EXPECT_EQ(modeOf(logPath()), 0640u);

  fs::remove_all(fs::path(logPath()).parent_path());
  later(std::chrono::seconds(1));
  write(*handler, "c");
  EXPECT_EQ(readFile(logPath()), expectedLine("c") + "\r\n");
  ::umask(previous);
}

TEST_F(LogFile, CreationFailures) {
  const std::string documents = VeskPlatform::AppContainer::documentsDirectory();
  const std::string live = documents + "/DaduDID/Log/dadudid.log";
  struct Case {
    std::string path;
    std::string permission;
    std::function<void()> setUp;
    std::optional<FileError> expected;
  };
  const std::vector<Case> cases = {
      {"DaduDID/Log/dadudid.log", "640", nullptr, std::nullopt},
      {"DaduDID/Log/dadudid.log", "777", nullptr, std::nullopt},
      {"DaduDID/Log/dadudid.log", "0", nullptr, std::nullopt},
      {"DaduDID/Log/dadudid.log", "8", nullptr, FileError::invalidPermission(live, "8")},
      {"DaduDID/Log/dadudid.log", "1000", nullptr, FileError::invalidPermission(live, "1000")},
      {"DaduDID/Log/dadudid.log", "", nullptr, FileError::invalidPermission(live, "")},
      {"DaduDID/Log/dadudid.log", "-64", nullptr, FileError::invalidPermission(live, "-64")},
      {"DaduDID/Log/", "640", nullptr, FileError::isNotFile(documents + "/DaduDID/Log/")},
      {"DaduDID/Log/dadudid.log", "640", [&] { fs::create_directories(live); },
       FileError::openingForWritingFailed(live)},
      {"Blocked/Log/dadudid.log", "640", [&] { putFile(documents + "/Blocked", "file"); },
       FileError::creatingDirectoryFailed(documents + "/Blocked/Log/")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.permission);
    fs::remove_all(documents + "/DaduDID");
    if (c.setUp) c.setUp();
    try {
      FileRotationLogHandler handler("L", c.path, c.permission, DaduDIDRotationConfig(10, 1), {});
      EXPECT_FALSE(c.expected.has_value());
      EXPECT_EQ(modeOf(handler.fileURL()), std::stoul(c.permission, nullptr, 8));
    } catch (const FileError& error) {
      ASSERT_TRUE(c.expected.has_value()) << error.description();
      EXPECT_EQ(error, *c.expected);
      EXPECT_EQ(error.description(), c.expected->description());
    }
  }
  EXPECT_EQ(FileError::invalidPermission(live, "8").description(),
            "invalid file permission. file: file://" + live + ", permission: 8");
  EXPECT_EQ(FileError::isNotFile(documents + "/DaduDID/Log/").description(),
            "file://" + documents + "/DaduDID/Log/ is not a file");
  EXPECT_EQ(FileError::locationText("/a b/c%"), "file:///a%20b/c%25");
}

// The log file's own console lines and the system log's lines belong to the SDK, not to the game's
// standard output: they go together to standard error, to the descriptor the game chose, or
// nowhere.
TEST_F(LogFile, ConsoleLinesGoToTheChosenOutputNeverToStandardOutput) {
  const std::string live =
      VeskPlatform::AppContainer::documentsDirectory() + "/DaduDID/Log/dadudid.log";
  const std::string chosenPath = VeskPlatform::AppContainer::documentsDirectory() + "/console.txt";
  const int chosen = ::open(chosenPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(chosen, 0);
  OSLogHandler systemLog("DaduDID.Login", Metadata{}, false);
  const std::string entry =
      "default [com.example.game:DaduDID.Login] time=" + std::string(kFixedTimeText) +
      " level=info label=DaduDID.Login caller=LogFileTests.cpp#12 msg=noted";
  struct Case {
    const char* name;
    int output;
    std::string onStderr, inChosenFile;  // what the chosen file holds afterwards
  };
  const std::string created = "succeeded in creating filePath";
  const std::string exists = "filePath exists, filePath: " + live + "\n" + entry + "\n";
  const std::vector<Case> cases = {
      {"standard error", STDERR_FILENO, created, ""},
      {"descriptor", chosen, "", exists},
      {"none", VeskLogger::kNoConsole, "", exists},  // the chosen file as the line before left it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VeskLogger::setConsoleOutput(c.output);
    EXPECT_EQ(VeskLogger::consoleOutput(), c.output);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    makeHandler();  // the first creates the live file, the others find it
    systemLog.log(LogLevel::info, "noted", std::nullopt, "", "Module/Logs/LogFileTests.cpp", "fn",
                  12);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    if (c.onStderr.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err.rfind(c.onStderr, 0), 0u) << err;
      EXPECT_NE(err.find("\n" + entry + "\n"), std::string::npos) << err;
    }
    EXPECT_EQ(readFile(chosenPath), c.inChosenFile);
  }
  VeskLogger::setConsoleOutput(STDERR_FILENO);
  ::close(chosen);
}

TEST_F(LogFile, LinesFromSeveralThreadsAndHandlersNeverTear) {
  auto first = makeHandler(16384, 200);
  auto second = makeHandler(16384, 200);
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        auto& handler = (i % 2 == 0) ? *first : *second;
        const std::string padding(static_cast<std::size_t>(i % 37), '.');
        write(handler, std::to_string(t) + ":" + std::to_string(i) + padding);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  std::set<std::string> seen;
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(logPath()).parent_path())) {
    ++files;
    const std::string bytes = readFile(entry.path().string());
    ASSERT_TRUE(bytes.empty() || bytes.substr(bytes.size() - 2) == "\r\n") << entry.path();
    for (const auto& line : fileLines(entry.path().string())) {
      auto object = nlohmann::json::parse(line);  // throws on a torn line
      std::string msg = object.at("msg");
      EXPECT_TRUE(seen.insert(msg.substr(0, msg.find('.'))).second) << msg;
    }
  }
  EXPECT_GT(files, 2u);  // rotations happened while the threads wrote
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

namespace {

// What the SDK writes to its console while it lasts, read through a pipe (the console is quiet in
// the fixture).
class ConsolePipe {
 public:
  ConsolePipe() {
    if (::pipe2(fds_, O_CLOEXEC) == 0) {
      ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
      VeskPlatform::OSLog::setOutputDescriptor(fds_[1]);
    }
  }
  ~ConsolePipe() {
    VeskPlatform::OSLog::setOutputDescriptor(-1);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  bool open() const { return fds_[0] >= 0; }
  // The lines written since the last call that hold `text`.
  std::size_t linesWith(const std::string& text) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) {
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t count = 0;
    for (std::size_t start = 0, end; (end = pending_.find('\n', start)) != std::string::npos;
         start = end + 1) {
      count += pending_.substr(start, end - start).find(text) != std::string::npos;
    }
    pending_.clear();
    return count;
  }

 private:
  int fds_[2] = {-1, -1};
  std::string pending_;
};

}  // namespace

// Lines that cannot reach the file (a full disk, a folder that cannot be made) are told on the
// console once, not once per line: after one failure the handler stays quiet until a line is
// written whole again, and the next failure after that is told once more.
TEST_F(LogFile, AFailingFileIsToldOnTheConsoleOnceUntilALineIsWrittenAgain) {
  const std::string folder = VeskPlatform::AppContainer::documentsDirectory() + "/DaduDID";
  const struct {
    const char* name;
    std::function<std::shared_ptr<void>()> fail;  // the failure lasts while the result lives
  } cases[] = {
      {"the disk takes no more bytes",
       [] { return std::make_shared<VeskTesting::FileSizeLimit>(fs::file_size(logPath())); }},
      {"the live file cannot be made",
       [&] {
         fs::remove_all(folder);
         putFile(folder, "a file where the folder goes");
         return std::shared_ptr<void>(nullptr, [&](void*) { fs::remove(folder); });
       }},
  };
  constexpr int kLines = 25;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    auto handler = makeHandler();
    ConsolePipe console;
    ASSERT_TRUE(console.open());
    const std::string failure = "error in appending data in a file";
    // The live file is looked at again a second after the last look.
    // (The wall time the lines carry stays where the fixture set it.)
    const auto nextLook = [&] {
      app.clock()->advance(std::chrono::seconds(1));
      app.clock()->setWallTime(VeskTesting::fixedTime());
    };
    const auto lastLine = [] {
      const auto lines = fileLines(logPath());
      return lines.empty() ? std::string() : lines.back();
    };
    for (int round = 0; round < 2; ++round) {
      write(*handler, "kept " + std::to_string(round));
      EXPECT_EQ(lastLine(), expectedLine("kept " + std::to_string(round)));
      {
        const auto failing = c.fail();
        nextLook();
        for (int i = 0; i < kLines; ++i) write(*handler, "lost");
        EXPECT_EQ(console.linesWith(failure), 1u) << "round " << round;
      }
      nextLook();
    }
    write(*handler, "kept again");
    EXPECT_EQ(lastLine(), expectedLine("kept again"));
    EXPECT_EQ(console.linesWith(failure), 0u);
  }
}
