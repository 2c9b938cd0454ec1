// A write that reached the file but could not be synced: the file is cut back to what it held,
// and the collector writes the cycle again once, so no message stands in a file twice.
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DavarDataInternal/CacheFiles.h"
#include "DavarDataInternal/DataCollect.h"
#include "davar/DavarTestSupport.h"

namespace {

using nlohmann::json;

int failingSync(int) {
  errno = EIO;
  return -1;
}

// The sync of the test, put back at its end whatever happens.
class SyncFailure {
 public:
  SyncFailure() { DavarData::CacheFiles::setSyncFunction(failingSync); }
  ~SyncFailure() { DavarData::CacheFiles::setSyncFunction(nullptr); }
};

class CacheFileSyncTest : public DavarTesting::DavarTest {
 protected:
  std::vector<std::string> idsIn(const std::string& name) const {
    std::vector<std::string> ids;
    for (const auto& m : DavarData::CacheFiles::parseContent(readCacheFile(name)).messages)
      ids.push_back(m.at("msgId").get<std::string>());
    return ids;
  }
};

TEST_F(CacheFileSyncTest, AnAppendThatCannotBeSyncedLeavesTheFileAsItWas) {
  ASSERT_TRUE(DavarData::CacheFiles::ensureDirectory(cacheDir()));
  const auto name = DavarData::CacheFiles::createExclusive(
      cacheDir(), 100, DavarData::CacheFiles::encodeMessages({{{"msgId", "a"}}}, true));
  ASSERT_TRUE(name);
  const std::string before = readCacheFile(*name);
  {
    SyncFailure failure;
    EXPECT_FALSE(DavarData::CacheFiles::appendWhole(
        cacheDir(), *name, DavarData::CacheFiles::encodeMessages({{{"msgId", "b"}}}, false)));
    // A new file that cannot be synced is not left behind either.
    EXPECT_FALSE(DavarData::CacheFiles::createExclusive(cacheDir(), 200, "[{}\n"));
  }
  EXPECT_EQ(readCacheFile(*name), before);
  EXPECT_EQ(cacheFiles(), std::vector<std::string>{*name});
}

TEST_F(CacheFileSyncTest, TheCollectorWritesACycleWhoseSyncFailedOnceIntoItsFile) {
  DavarData::DataCollect collector("9001", "DEV-1", "rez_aduzirer", "2.6.18", "3.1.6",
                                   {cacheDir(), [](const DavarData::UploadRequest&) {
                                      return DavarData::UploadResult{200, "", ""};
                                    }});
  ASSERT_TRUE(collector.collect({{"msgId", "a"}}));
  collector.writeMsgToCache();
  const auto name = collector.openFileName();
  ASSERT_TRUE(name);
  ASSERT_TRUE(collector.collect({{"msgId", "b"}}));
  ASSERT_TRUE(collector.collect({{"msgId", "c"}}));
  {
    SyncFailure failure;
    collector.writeMsgToCache();
  }
  EXPECT_EQ(idsIn(*name), std::vector<std::string>{"a"});
  EXPECT_EQ(collector.queuedCount(), 2u);  // kept for the next cycle
  ASSERT_TRUE(collector.collect({{"msgId", "d"}}));
  collector.writeMsgToCache();
  EXPECT_EQ(collector.openFileName(), name);
  EXPECT_EQ(idsIn(*name), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(collector.msgCount(), 4);
}

}  // namespace
