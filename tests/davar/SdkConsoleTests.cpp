// The SDK's console as a game sees it: one switch, VeskLogger::setConsoleOutput, sends all of the
// SDK's console output (the core's system log and its log file's notes, the lines of a logger made
// before the start-up, the platform's system log, the reporting client's lines and warnings) to
// standard error, to a descriptor of the game's, or nowhere; nothing passes it by.
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "DavarDataInternal/SdkBiUtils.h"
#include "ReportingClientFixture.h"
#include "VeskAPI/VeskAPI.h"
#include "VeskAPI/VeskLoggerSetup.h"
#include "platform/logging/Logger.h"
#include "support/listener/OwnProcess.h"

namespace DavarTesting {
namespace {

enum class Console { untouched, pipe, none };

struct ConsoleCase {
  const char* name;
  Console console;
};
void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

// Each session is the first of its process: the logger made before the start-up gets the front
// end's own handler only while the logging is not set up yet.
class SdkConsole : public ReportingClientTest, public ::testing::WithParamInterface<ConsoleCase> {
 protected:
  // What the process wrote to its standard output and error, and to the game's pipe, while the
  // session ran.
  struct Written {
    std::string out, err, pipe;
  };

  // A session of the SDK in this process, with the console as the case sets it.
  Written playSession(Console console) {
    int fds[2] = {-1, -1};
    std::string piped;
    std::thread reader;
    if (console == Console::pipe) {
      EXPECT_EQ(::pipe(fds), 0);
      reader = std::thread([&] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
          piped.append(buffer, static_cast<std::size_t>(n));
      });
      VeskAPI::VeskLogger::setConsoleOutput(fds[1]);
    } else if (console == Console::none) {
      VeskAPI::VeskLogger::setConsoleOutput(VeskAPI::VeskLogger::kNoConsole);
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();

    VeskPlatform::Logger early("Game.Early");
    early.log(VeskPlatform::LogLevel::info, "made before the start-up");
    VeskAPI::VeskLogger::initHandlers();
    VeskAPI::info(VeskAPI::VeskLogger::defaultLogger(), "the core logs");
    VeskPlatform::OSLog("VeskPlatform", "Keychain")
        .write(VeskPlatform::OSLogType::error, "a stand-in logs");
    start();
    DavarData::SdkBiUtils::cpuFreqFromFile(app_.folder() + "/no-cpu-frequency");
    SdkBiClient::shutdown();  // the client's threads have written their last lines

    Written written;
    written.err = testing::internal::GetCapturedStderr();
    written.out = testing::internal::GetCapturedStdout();
    VeskAPI::VeskLogger::setConsoleOutput(STDERR_FILENO);
    if (reader.joinable()) {
      ::close(fds[1]);
      reader.join();
      ::close(fds[0]);
    }
    written.pipe = piped;
    return written;
  }
};

TEST_P(SdkConsole, TheSwitchTakesEveryLineOfASessionOrNone) {
  VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
  const Console console = GetParam().console;
  if (console == Console::untouched) {
    EXPECT_EQ(VeskAPI::VeskLogger::consoleOutput(), STDERR_FILENO);  // standard error by default
  }
  const Written written = playSession(console);

  // The session wrote the system-log entries of the core, the platform and the reporting client.
  const std::vector<std::string> entries = logLines();
  for (const char* part : {"msg=the core logs", "a stand-in logs", "DAVAR DATA\t("}) {
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
      return entry.find(part) != std::string::npos;
    })) << part;
  }
  // Where the console is: every entry as the system log writes it, and the plain lines.
  std::vector<std::string> lines;
  for (const auto& entry : entries) lines.push_back("] " + entry + "\n");
  lines.push_back("info Game.Early: made before the start-up\n");
  lines.push_back("succeeded in creating filePath");
  lines.push_back("getting cpu frequency failed.: No such file or directory\n");

  // The console holds them all, or none when it is off; nothing goes anywhere else.
  const std::string& onConsole = console == Console::untouched ? written.err : written.pipe;
  const std::string& elsewhere = console == Console::untouched ? written.pipe : written.err;
  EXPECT_EQ(written.out, "");  // the game's own
  EXPECT_EQ(elsewhere, "");
  for (const auto& line : lines) {
    EXPECT_EQ(onConsole.find(line) != std::string::npos, console != Console::none)
        << line << "\non the console:\n"
        << onConsole;
  }
}

INSTANTIATE_TEST_SUITE_P(Console, SdkConsole,
                         ::testing::Values(ConsoleCase{"untouched", Console::untouched},
                                           ConsoleCase{"pipe", Console::pipe},
                                           ConsoleCase{"none", Console::none}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace DavarTesting
