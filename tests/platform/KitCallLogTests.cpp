// The record of what the partner-kit stand-ins were asked: one JSON line per call in a file per
// kit under the app root, and the latest calls in memory, from any thread.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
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

// The clock's wall time in UTC, worked out without the C library's conversion: the calendar's
// edges (leap days of the 4-, 100- and 400-year rules, the year's end) and the milliseconds.
TEST_F(KitCallLogTest, TheTimestampIsTheClocksWallTimeInUtc) {
  struct Case {
    std::int64_t millisecondsSince1970;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1709251509042, "2024-03-01T00:05:09.042Z"},
      {1709164800000 - 1, "2024-02-28T23:59:59.999Z"},
      {1709164800000, "2024-02-29T00:00:00.000Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {4107542400000, "2100-03-01T00:00:00.000Z"},  // 2100 has no leap day
      {4107456000000, "2100-02-28T00:00:00.000Z"},
      {1735689599999, "2024-12-31T23:59:59.999Z"},
      {1735689600000, "2025-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    app.clock()->setWallTime(
        std::chrono::system_clock::time_point(std::chrono::milliseconds(c.millisecondsSince1970)));
    EXPECT_EQ(VeskPlatform::utcTimestamp(), c.text) << c.millisecondsSince1970;
  }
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
