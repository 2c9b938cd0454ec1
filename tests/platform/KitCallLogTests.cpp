// The record of what the partner-kit stand-ins were asked: one JSON line per call in a file per
// kit under the app root, and the latest calls in memory, from any thread.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kits/KitCallLog.h"
#include "support/TestApp.h"

using VeskPlatform::KitCallLog;

namespace {

class KitCallLogTest : public VeskTesting::AppTest {
 protected:
  void TearDown() override { KitCallLog::reset(); }
};

TEST_F(KitCallLogTest, EachCallIsALineInItsKitsPrivateFileAndInMemory) {
  KitCallLog::record("Reyun", "initWithAppId", {{"appId", "app-1"}, {"appKey", "<set>"}});
  KitCallLog::record("SolarEngine", "track", {{"event", "login"}});
  KitCallLog::record("Reyun", "setRegisterWithAccountID", {{"accountId", "42"}});

  EXPECT_EQ(KitCallLog::callNames("Reyun"),
            (std::vector<std::string>{"initWithAppId", "setRegisterWithAccountID"}));
  EXPECT_EQ(KitCallLog::calls().size(), 3u);
  EXPECT_EQ(KitCallLog::calls("Reyun")[0]["args"]["appId"], "app-1");

  std::ifstream file(KitCallLog::filePath("Reyun"));
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["call"], "setRegisterWithAccountID");
  EXPECT_EQ(lines[1]["kit"], "Reyun");
  EXPECT_TRUE(lines[1]["time"].is_string());
  struct stat info {};
  ASSERT_EQ(stat(KitCallLog::filePath("Reyun").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Memory keeps the latest calls of each kit; the file keeps them all.
  KitCallLog::reset();
  EXPECT_TRUE(KitCallLog::calls().empty());
  for (std::size_t i = 0; i < KitCallLog::kRecordLimit + 10; ++i) {
    KitCallLog::record("Busy", "call" + std::to_string(i));
  }
  const auto busy = KitCallLog::callNames("Busy");
  ASSERT_EQ(busy.size(), KitCallLog::kRecordLimit);
  EXPECT_EQ(busy.front(), "call10");
}

TEST_F(KitCallLogTest, CallsFromManyThreadsAreAllKeptWholeLines) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) KitCallLog::record("Threads", "t" + std::to_string(t));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(KitCallLog::calls("Threads").size(), 200u);
  std::ifstream file(KitCallLog::filePath("Threads"));
  int count = 0;
  for (std::string line; std::getline(file, line); ++count) {
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
  }
  EXPECT_EQ(count, 200);
}

}  // namespace
