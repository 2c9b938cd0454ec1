/*
 * Drives a DataCollect from the queue to the server: messages enter a bounded queue, a cycle
 * writes them to a cache file, a file that is full or old enough goes to the sender, and the
 * sender uploads it. Some tests call writeMsgToCache() themselves with no thread running, which
 * makes each cycle exact. Others start the collector's and the sender's threads and step a manual
 * clock until a condition holds. A recording transport stands in for the server where batches must
 * be decrypted or timed; the configuration fetch and the direct path go to a loopback server
 * instead.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "DavarBuildSettings.h"
#include "DavarDataInternal/CacheFiles.h"
#include "DavarDataInternal/DataCollect.h"
#include "davar/DavarTestSupport.h"
#include "platform/foundation/ManualClock.h"
#include "support/ReferenceCrypto.h"

using DavarData::DataCollect;
using DavarTesting::advanceUntil;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Uploads as the server would read them: every accepted batch, decrypted, with the manual clock's
// time of arrival.
class RecordingTransport {
 public:
  struct Upload {
    json batch;
    VeskPlatform::Clock::WallTime at;
  };
  // The returned function captures this recorder, so the recorder must outlive every collector
  // that uses it; as a fixture member it outlives the test's locals. It answers 200 even if the
  // body does not decrypt, so such a batch shows up as a missing upload and not as a retry.
  DavarData::UploadTransport transport() {
    return [this](const DavarData::UploadRequest& request) {
      // The DES key is the first 8 hex digits of the MD5 of the app id followed by the upload
      // constant. The id must match the one makeCollector() passes, or nothing decrypts.
      const std::string key =
          VeskTesting::Reference::md5Hex(std::string("9001") + DavarData::BuildSettings::kUploadConstant);
      const auto plain = DavarTesting::referenceDesDecrypt(request.body, key.substr(0, 8));
      std::lock_guard<std::mutex> lock(mutex_);
      if (plain) uploads_.push_back({json::parse(*plain), VeskPlatform::Clock::current()->wallNow()});
      return DavarData::UploadResult{200, "", ""};
    };
  }
  // Returns a copy made under the lock, so a test can walk it while the sender's thread adds more.
  std::vector<Upload> uploads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return uploads_;
  }
  // Flattens the batches in order of arrival, so loss, repetition and reordering all show in one
  // comparison with range().
  std::vector<std::string> deliveredIds() const {
    std::vector<std::string> out;
    for (const auto& u : uploads())
      for (const auto& m : u.batch.at("content")) out.push_back(m.at("msgId").get<std::string>());
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Upload> uploads_;
};

class DataCollectTest : public DavarTesting::DavarTest {
 protected:
  // Starts the collector's thread and its sender's and waits until both wait on the clock.
  void start(DataCollect& collector) {
    collector.start();
    // Both threads must have set their deadlines before a test moves the clock; otherwise a step
    // could go by before a thread began to wait.
    clock->waitForSleepers(2);
  }
  // Called without a transport, it passes an empty function, and the collector then uses the real
  // one.
  std::unique_ptr<DataCollect> makeCollector(DavarData::UploadTransport transport = {}) {
    return std::make_unique<DataCollect>(
        "9001", "DEV-1", "rez_aduzirer", "2.6.18", "3.1.6",
        DavarData::DataCollectOptions{cacheDir(), std::move(transport)});
  }
  static json message(int i) {
    return {{"msgId", "m" + std::to_string(i)}, {"msgType", "custom.event"}};
  }
  // Takes the half-open range from..to, so (0, 30) queues m0 to m29, and fails the test if any
  // message is refused.
  void collectRange(DataCollect& c, int from, int to) {
    for (int i = from; i < to; ++i) ASSERT_TRUE(c.collect(message(i)));
  }
  static std::vector<std::string> range(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back("m" + std::to_string(i));
    return out;
  }
  std::shared_ptr<DavarTesting::SteppedClock> clock =
      DavarTesting::SteppedClock::install(app->clock());
  RecordingTransport recorder;
};

TEST_F(DataCollectTest, TheCacheFolderIsPrivate) {
  // No thread is started: constructing the collector is enough to create the folder.
  auto collector = makeCollector(recorder.transport());
  struct stat st {};
  ASSERT_EQ(::stat(cacheDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(collector->cacheFileDir(), cacheDir());
}

TEST_F(DataCollectTest, AFileIsHandedOverOnceItHoldsTheBatchSizeOfWholeCycles) {
  auto collector = makeCollector(recorder.transport());
  // 30 is below the batch size of 50, so the file stays open and the sender's queue stays empty.
  collectRange(*collector, 0, 30);
  collector->writeMsgToCache();
  ASSERT_TRUE(collector->openFileName());
  const std::string first = *collector->openFileName();
  EXPECT_EQ(collector->msgCount(), 30);
  EXPECT_TRUE(collector->sender().queuedNames().empty());

  // The second cycle goes into the same file whole. Messages 50 to 59 are not split off, so a file
  // may hold more than the batch size.
  collectRange(*collector, 30, 60);
  collector->writeMsgToCache();  // 60 >= 50: handed over at the end of this cycle
  EXPECT_EQ(collector->openFileName(), std::nullopt);
  EXPECT_EQ(collector->msgCount(), 0);
  EXPECT_EQ(collector->sender().queuedNames(), std::vector<std::string>{first});
  const auto read = DavarData::CacheFiles::readMessages(cacheDir() + "/" + first);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->messages.size(), 60u);
  EXPECT_EQ(read->messages.front(), message(0));
  EXPECT_EQ(read->messages.back(), message(59));

  // The clock has not moved since the first file was made, so the new name cannot rely on the time
  // alone.
  collectRange(*collector, 60, 61);
  collector->writeMsgToCache();  // a new file
  ASSERT_TRUE(collector->openFileName());
  EXPECT_NE(*collector->openFileName(), first);

  // An empty cycle changes nothing.
  collector->writeMsgToCache();
  EXPECT_EQ(collector->msgCount(), 1);
}

TEST_F(DataCollectTest, TheQueueIsBoundedAndNeverBlocks) {
  auto collector = makeCollector(recorder.transport());
  collectRange(*collector, 0, DataCollect::kMaxQueueNum);
  // With the queue exactly full, the next message is refused at once with false. Waiting for room
  // would hang here, since no thread is running to empty the queue.
  EXPECT_FALSE(collector->collect(message(5000)));
  EXPECT_FALSE(collector->collect(json::array()));  // not a message
  collector->writeMsgToCache();
  EXPECT_TRUE(collector->collect(message(5001)));
  // One cycle empties the whole queue into a single file, which is past the batch size and
  // therefore already with the sender.
  const auto read = DavarData::CacheFiles::readMessages(cacheDir() + "/" + collector->sender().queuedNames().at(0));
  EXPECT_EQ(read->messages.size(), static_cast<std::size_t>(DataCollect::kMaxQueueNum));
}

TEST_F(DataCollectTest, ALoneMessageIsHandedOverByTheIntervalOnTheManualClock) {
  const auto start = clock->wallNow();
  auto collector = makeCollector(recorder.transport());
  // The local variable start hides the method of that name, hence the explicit this.
  this->start(*collector);
  ASSERT_TRUE(collector->collect(message(1)));
  // Written within a cycle, but the file waits for the interval since creation.
  ASSERT_TRUE(advanceUntil(
      *clock, [&] { return cacheFiles().size() == 1; }, 500ms));
  EXPECT_LT(clock->wallNow() - start, 10s);
  EXPECT_TRUE(recorder.uploads().empty());
  ASSERT_TRUE(advanceUntil(
      *clock, [&] { return recorder.uploads().size() == 1; }, 500ms));
  const auto waited = recorder.uploads().at(0).at - start;
  // The lower bound is the send interval of 10 s; the 6 s above it leave room for the cycle and
  // for the sender's own wait.
  EXPECT_GE(waited, 10s);
  EXPECT_LE(waited, 16s);
  EXPECT_EQ(recorder.deliveredIds(), std::vector<std::string>{"m1"});
  EXPECT_TRUE(advanceUntil(
      *clock, [&] { return cacheFiles().empty(); }, 500ms));

  // After a quiet spell past the interval, a new message goes up within about one cycle.
  clock->step(30s);
  const auto before = clock->wallNow();
  ASSERT_TRUE(collector->collect(message(2)));
  ASSERT_TRUE(advanceUntil(
      *clock, [&] { return recorder.uploads().size() == 2; }, 500ms));
  // 4 s is well under the 10 s interval, so the message did not have to sit through a full
  // interval of its own.
  EXPECT_LE(recorder.uploads().at(1).at - before, 4s);
  collector->shutdown();
}

TEST_F(DataCollectTest, ABurstIsBatchedBySizeAndArrivesInOrder) {
  auto collector = makeCollector(recorder.transport());
  start(*collector);
  collectRange(*collector, 0, 120);
  ASSERT_TRUE(advanceUntil(
      *clock, [&] { return recorder.deliveredIds().size() == 120; }, 500ms));
  // Comparing the full list also proves that no message arrived twice.
  EXPECT_EQ(recorder.deliveredIds(), range(0, 120));
  collector->shutdown();
}

TEST_F(DataCollectTest, ShutdownJoinsBothThreadsAndWritesWhatIsQueuedForTheNextStart) {
  {
    // An absent status means that no reply came, so the sender keeps the file.
    auto collector = makeCollector([](const DavarData::UploadRequest&) {
      return DavarData::UploadResult{std::nullopt, "", "down"};  // the server is down
    });
    // Starts the threads without waiting for them to reach the clock, so the shutdown has to work
    // wherever they happen to be.
    collector->start();
    collectRange(*collector, 0, 5);
    collector->shutdown();  // returns once the threads are joined
    EXPECT_FALSE(collector->collect(message(99)));
    collector->shutdown();  // idempotent
  }
  ASSERT_EQ(cacheFiles().size(), 1u);
  // The next run queues the leftover file first and delivers it.
  auto next = makeCollector(recorder.transport());
  // The leftover file is queued by the constructor, before any thread runs, and so goes ahead of
  // all that this run collects.
  EXPECT_EQ(next->sender().queuedNames(), cacheFiles());
  start(*next);
  collectRange(*next, 5, 8);
  ASSERT_TRUE(advanceUntil(
      *clock, [&] { return recorder.deliveredIds().size() == 8; }, 500ms));
  EXPECT_EQ(recorder.deliveredIds(), range(0, 8));
  next->shutdown();
}

TEST_F(DataCollectTest, ARestartInTheSameSecondNeverOverwritesTheOpenFileOfTheLastRun) {
  // File names carry the wall time in whole seconds, so a fixed time forces both runs to want the
  // same name.
  app->clock()->setWallTime(VeskPlatform::Clock::WallTime(std::chrono::seconds(1717171717)));
  {
    auto collector = makeCollector(recorder.transport());
    collectRange(*collector, 0, 3);
    collector->writeMsgToCache();
    EXPECT_EQ(collector->openFileName(), "cache_1717171717");
  }
  // The clock even steps back a second and forth again.
  app->clock()->setWallTime(VeskPlatform::Clock::WallTime(std::chrono::seconds(1717171717)));
  auto collector = makeCollector(recorder.transport());
  collectRange(*collector, 3, 5);
  collector->writeMsgToCache();
  // The taken name gets the suffix _1, and the older file keeps its 3 messages: nothing was
  // overwritten or appended.
  EXPECT_EQ(collector->openFileName(), "cache_1717171717_1");
  EXPECT_EQ(DavarData::CacheFiles::readMessages(cacheDir() + "/cache_1717171717")->messages.size(), 3u);
}

TEST_F(DataCollectTest, ConfigurationValuesAreUsedOnlyAsTextsOfAPositiveInteger) {
  auto collector = makeCollector(recorder.transport());
  // Only "20" and " 12s" are accepted, the latter read as 12 despite the space and the letter. The
  // 5 is a number and not a text, and "0" is not positive, so the interval stays 10 and the retry
  // interval 200.
  collector->loadConfigEx({{"clientSendBatch", "20"}, {"clientSendInterval", 5}, {"clientHttpTimeout", " 12s"},
                           {"clientHttpRetryInterval", "0"}});
  EXPECT_EQ(collector->sendBatchSize(), 20);
  EXPECT_EQ(collector->sendInterval(), 10);
  EXPECT_EQ(collector->sender().httpTimeout(), 12);
  EXPECT_EQ(collector->sender().httpRetryInterval(), 200);
  // A rejected value leaves the current setting and does not restore the default: the batch size
  // stays at the 20 set above.
  collector->loadConfigEx({{"clientSendInterval", "-3"}, {"clientSendBatch", "abc"}, {"clientHttpRetryInterval", "7"}});
  EXPECT_EQ(collector->sendInterval(), 10);
  EXPECT_EQ(collector->sendBatchSize(), 20);
  EXPECT_EQ(collector->sender().httpRetryInterval(), 7);
}

TEST_F(DataCollectTest, TheRemoteConfigurationIsFetchedAndApplied) {
  server.setReplyBody("{\"clientSendInterval\":\"30\",\"clientSendBatch\":\"5\"}");
  auto collector = makeCollector();  // the real transport, to the loopback server
  collector->loadConfigure();
  ASSERT_EQ(server.requestCount(), 1u);
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/bisdk/config");
  EXPECT_EQ(request.query.at("appID"), "9001");
  EXPECT_EQ(collector->sendInterval(), 30);
  EXPECT_EQ(collector->sendBatchSize(), 5);
  // Valid JSON that is not an object changes nothing, so the interval of 30 stands.
  server.setReplyBody("[1]");
  collector->loadConfigure();
  EXPECT_EQ(collector->sendInterval(), 30);
}

TEST_F(DataCollectTest, TheDirectPathWritesAFileOfItsOwnAndUploadsItAtOnce) {
  auto collector = makeCollector();
  collectRange(*collector, 0, 2);
  collector->writeMsgToCache();
  const auto open = collector->openFileName();
  // Returns after the upload has been made, so the request can be checked without a thread or a
  // clock step.
  collector->collectAndSend(message(7));
  ASSERT_EQ(server.requestCount(), 1u);
  // The body parses as it is: unlike the batches of the sender's thread, the direct upload is not
  // encrypted.
  EXPECT_EQ(json::parse(server.requests().at(0).body).at("content"), json::array({message(7)}));
  EXPECT_EQ(cacheFiles(), std::vector<std::string>{*open});  // the direct file is gone, the open one kept
  EXPECT_EQ(DavarData::CacheFiles::readMessages(cacheDir() + "/" + *open)->messages.size(), 2u);
}

TEST_F(DataCollectTest, HeaderAttributesReachEveryLaterBatch) {
  auto collector = makeCollector(recorder.transport());
  collector->addHeaderAttribute("idfa", json("IDFA-9"));
  start(*collector);
  collectRange(*collector, 0, 50);
  ASSERT_TRUE(advanceUntil(
      *clock, [&] { return recorder.uploads().size() == 1; }, 500ms));
  // An absent value removes the attribute. The wait above matters: removed any earlier, it could
  // be missing from the first batch too.
  collector->addHeaderAttribute("idfa", std::nullopt);
  collectRange(*collector, 50, 100);
  ASSERT_TRUE(advanceUntil(
      *clock, [&] { return recorder.uploads().size() == 2; }, 500ms));
  collector->shutdown();
  EXPECT_EQ(recorder.uploads().at(0).batch.at("head").at("idfa"), "IDFA-9");
  EXPECT_FALSE(recorder.uploads().at(1).batch.at("head").contains("idfa"));
}

}  // namespace
