#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "DavarDataInternal/CacheFiles.h"
#include "davar/DavarTestSupport.h"
#include "support/ChildProcess.h"

namespace CacheFiles = DavarData::CacheFiles;
using nlohmann::json;

namespace {

class CacheFilesTest : public DavarTesting::DavarTest {
 protected:
  void SetUp() override { ASSERT_TRUE(CacheFiles::ensureDirectory(cacheDir())); }
  static std::vector<json> messages(std::initializer_list<const char*> ids) {
    std::vector<json> out;
    for (const char* id : ids) out.push_back({{"msgId", id}, {"ext", "a/b \"quoted\" {brace}"}});
    return out;
  }
  static std::vector<std::string> ids(const json& array) {
    std::vector<std::string> out;
    for (const auto& m : array) out.push_back(m.at("msgId").get<std::string>());
    return out;
  }
};

TEST(CacheFileNames, OnlyTheClientsOwnNamesAreRecognised) {
  const struct {
    const char* name;
    bool ours;
    std::int64_t seconds, serial;
  } cases[] = {
      {"cache_1717171717", true, 1717171717, 0}, {"cache_1717171717_3", true, 1717171717, 3},
      {"cache_0", true, 0, 0},                   {"cache_", false, 0, 0},
      {"cache_17a", false, 0, 0},                {"cache_1_0", false, 0, 0},
      {"cache_1_", false, 0, 0},                 {"cache_-1", false, 0, 0},
      {".cache_1.tmp-abc123", false, 0, 0},      {"cache_1.damaged", false, 0, 0},
      {"Cache_1", false, 0, 0},                  {"notes.txt", false, 0, 0},
      {"cache_1 ", false, 0, 0},                 {"cache_1234567890123456789", false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto parsed = CacheFiles::parseName(c.name);
    ASSERT_EQ(parsed.has_value(), c.ours) << c.name;
    if (!parsed) continue;
    EXPECT_EQ(parsed->seconds, c.seconds) << c.name;
    EXPECT_EQ(parsed->serial, c.serial) << c.name;
    EXPECT_EQ(CacheFiles::makeName(parsed->seconds, parsed->serial), c.name);
  }
}

TEST_F(CacheFilesTest, FilesAreCreatedExclusivelyPrivateAndNeverOverwritten) {
  // A leftover file of an earlier run with the same second (restart within a second, or the clock
  // stepped back onto it).
  writeCacheFile("cache_1000", "[{\"msgId\":\"old\"}\n");
  const auto first = CacheFiles::createExclusive(cacheDir(), 1000, CacheFiles::encodeMessages(messages({"a"}), true));
  const auto second = CacheFiles::createExclusive(cacheDir(), 1000, CacheFiles::encodeMessages(messages({"b"}), true));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, "cache_1000_1");
  EXPECT_EQ(*second, "cache_1000_2");
  EXPECT_EQ(readCacheFile("cache_1000"), "[{\"msgId\":\"old\"}\n");
  EXPECT_EQ(ids(CacheFiles::readMessages(cacheDir() + "/cache_1000_1")->messages), std::vector<std::string>{"a"});

  struct stat st {};
  ASSERT_EQ(::stat((cacheDir() + "/cache_1000_1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(cacheDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(CacheFilesTest, AppendedCyclesReadBackAsOneArrayInOrder) {
  const auto name = CacheFiles::createExclusive(cacheDir(), 5, CacheFiles::encodeMessages(messages({"1", "2"}), true));
  ASSERT_TRUE(name);
  ASSERT_TRUE(CacheFiles::appendWhole(cacheDir(), *name, CacheFiles::encodeMessages(messages({"3"}), false)));
  ASSERT_TRUE(CacheFiles::appendWhole(cacheDir(), *name, CacheFiles::encodeMessages(messages({"4", "5"}), false)));
  const std::string bytes = readCacheFile(*name);
  EXPECT_EQ(bytes.front(), '[');
  EXPECT_NE(bytes.back(), ']');
  // The file plus "]" is a JSON array, as the upload expects.
  const json array = json::parse(bytes + "]");
  EXPECT_EQ(ids(array), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  const auto read = CacheFiles::readMessages(cacheDir() + "/" + *name);
  EXPECT_FALSE(read->tornTail);
  EXPECT_EQ(read->messages, array);
  // A file removed from outside is not brought back by an append.
  ::unlink((cacheDir() + "/" + *name).c_str());
  EXPECT_FALSE(CacheFiles::appendWhole(cacheDir(), *name, "x"));
  EXPECT_TRUE(cacheFiles().empty());
}

TEST_F(CacheFilesTest, ATornFileKeepsItsWholeMessages) {
  const std::string whole = CacheFiles::encodeMessages(messages({"1", "2", "3"}), true);
  const struct {
    std::string bytes;
    std::vector<std::string> kept;
    bool torn;
  } cases[] = {
      {whole, {"1", "2", "3"}, false},
      {whole.substr(0, whole.size() - 5), {"1", "2"}, true},        // cut inside the last message
      {whole + ",{\"msgId\":\"4\",\"ext\":\"x", {"1", "2", "3"}, true},  // cut inside a string
      {whole + ",{\"msgId\":\"4\",\"ext\":\"}}}", {"1", "2", "3"}, true},  // braces inside the cut string
      {whole + ",", {"1", "2", "3"}, false},  // killed between the comma and the message
      {"[{\"msgId\":\"1\"},{\"msgId\":\"2\"},{\"msg", {"1", "2"}, true},  // a file of the older layout, torn
      {"[{\"msgId\":\"1\"},{\"msgId\":\"2\"}", {"1", "2"}, false},       // ... and whole
      {"[", {}, false},
      {"", {}, false},
      {"[{\"msgId\":", {}, true},
      {"garbage", {}, true},
  };
  for (const auto& c : cases) {
    const auto read = CacheFiles::parseContent(c.bytes);
    EXPECT_EQ(ids(read.messages), c.kept) << c.bytes;
    EXPECT_EQ(read.tornTail, c.torn) << c.bytes;
  }
}

TEST_F(CacheFilesTest, AKilledWriterLeavesOnlyWholeMessages) {
  // A child process appends cycles as fast as it can and is killed at some point; every message of
  // the file must then read back whole, and in order.
  const auto name =
      CacheFiles::createExclusive(cacheDir(), 9, CacheFiles::encodeMessages(messages({"0"}), true));
  ASSERT_TRUE(name);
  VeskTesting::ChildProcess child({DAVAR_REPORT_CHILD, "append", cacheDir(), *name});
  ASSERT_TRUE(child.started());
  // Killed once the second cycle is under way (each append is synced to disk, which a busy machine makes
  // slow: a few appends keep the test short under any load), wherever the writer then is. No time
  // limit: a writer that stops early ends the wait with its status.
  const std::string path = cacheDir() + "/" + *name;
  const auto size = [&path] {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
  };
  constexpr off_t kTwoCycles = 2 * 20 * 300;  // 20 messages of more than 300 bytes each
  while (size() <= kTwoCycles && !child.poll())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_FALSE(child.poll()) << "the writer ended by itself, status " << *child.poll();
  child.kill();
  const auto read = CacheFiles::readMessages(path);
  ASSERT_TRUE(read);
  // The kernel may stop a write that a kill meets between two pages, so the last cycle can end
  // torn: the reader then keeps the whole messages before the tear and drops the rest.
  ASSERT_GE(read->messages.size(), 1u + 20);  // the first cycle at least is whole
  // Whole messages only, in the order written: 1 first message, then 20 per cycle.
  for (std::size_t i = 1; i < read->messages.size(); ++i) {
    const std::size_t cycle = (i - 1) / 20 + 1, n = (i - 1) % 20;
    ASSERT_EQ(read->messages[i].at("msgId"), std::to_string(cycle * 100 + n)) << "message " << i;
  }
}

TEST_F(CacheFilesTest, LeftoverFilesAreListedOldestFirstAndOthersIgnored) {
  for (const char* name : {"cache_20", "cache_3", "cache_20_1", "cache_100", "notes.txt", ".cache_4.tmp-ab12cd",
                           "cache_x", "cache_20_10", "cache_20_2"})
    writeCacheFile(name, "[");
  EXPECT_EQ(CacheFiles::listOldestFirst(cacheDir()),
            (std::vector<std::string>{"cache_3", "cache_20", "cache_20_1", "cache_20_2", "cache_20_10", "cache_100"}));
  EXPECT_TRUE(CacheFiles::listOldestFirst(cacheDir() + "/missing").empty());
}

}  // namespace
