// vesk-demo --server URL against publisher's servers it did not start itself (here: an emulator
// of the test's own): the default session's reports reach the upload server before the demo ends.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VeskEmulator/Emulator.h"

namespace {

namespace fs = std::filesystem;

TEST(DemoServerReports, TheDefaultSessionsReportsReachTheServerItWasGiven) {
  VeskEmulator::Emulator emulator;
  emulator.start();
  std::string pattern = (fs::temp_directory_path() / "vesk-demo-server-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  const std::string command = "'" VESK_DEMO_BINARY "' --json --server '" + emulator.baseUrl() +
                              "' >'" + (folder / "stdout").string() + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  std::ifstream in(folder / "stdout");
  std::stringstream out;
  out << in.rdbuf();
  std::error_code ec;
  fs::remove_all(folder, ec);
  ASSERT_TRUE(WIFEXITED(status)) << out.str();

  std::map<std::string, int> types;
  for (const auto& message : emulator.reportedMessages()) ++types[message.value("msgType", "")];
  for (const char* type : {"device.connect", "account.login", "role.login"}) {
    EXPECT_EQ(types[type], 1) << type << "\n" << out.str();
  }
  EXPECT_NE(out.str().find("reporting: every report uploaded"), std::string::npos) << out.str();
  EXPECT_EQ(emulator.reportedDuplicates(), 0);
  emulator.stop();
}

}  // namespace
