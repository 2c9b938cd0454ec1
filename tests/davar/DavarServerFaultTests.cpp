// An upload server that is up but does not take the batches: it answers server errors, asks the
// client to slow down, refuses a batch for good, or accepts the connection and answers nothing.
// The reporting client keeps collecting into its cache files, retries what may go through later,
// and nothing it may deliver is lost: every message arrives, in the order reported, and only a
// batch whose reply never came may arrive twice.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DavarData/SdkBiClient.h"
#include "DavarDataInternal/DataCollect.h"
#include "DavarDataInternal/SdkBiClientTesting.h"
#include "platform/foundation/AppContainer.h"
#include "platform/logging/OSLog.h"
#include "support/ReportingEmulator.h"

namespace {

class DavarServerFault : public VeskTesting::ReportingEmulatorTest {
 protected:
  void SetUp() override {
    ReportingEmulatorTest::SetUp();
    VeskPlatform::OSLog::setObserver([this](const VeskPlatform::OSLog::Entry& entry) {
      std::lock_guard<std::mutex> lock(mutex_);
      logLines_.push_back(entry.text);
    });
    // The client's own collector: cache folder of the app, uploads over the network.
    DavarData::SdkBiClientTesting::setCollectorOptions({});
    DavarData::SdkBiClient::startStatistic(std::string("faults"), nlohmann::json::object());
  }
  void TearDown() override {
    DavarData::SdkBiClient::shutdown();
    VeskPlatform::OSLog::setObserver(nullptr);
    emulator.stop();
  }

  void faults(int status, int count) {
    VeskEmulator::Fault fault;
    fault.status = status;
    fault.count = count;
    emulator.injectFault("/bisdk/batchpush", fault);
  }
  // Three custom events a second for `seconds` seconds of the clock.
  void report(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      for (int k = 0; k < 3; ++k) {
        reported.push_back("e" + std::to_string(reported.size()));
        DavarData::SdkBiClient::onEvent(reported.back(), std::nullopt, std::string("faults"),
                                        std::nullopt);
      }
      tick();
    }
  }
  std::vector<std::string> delivered() const {
    std::vector<std::string> out;
    for (const auto& message : emulator.reportedMessages("custom.event")) {
      out.push_back(message.value("eventId", ""));
    }
    return out;
  }
  std::size_t cacheFiles() const {
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(
             VeskPlatform::AppContainer::documentsDirectory() + "/zurur_ir", ec)) {
      if (entry.path().filename().string().rfind("cache_", 0) == 0) ++count;
    }
    return count;
  }
  std::size_t logged(const std::string& fragment) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t count = 0;
    for (const auto& line : logLines_) count += line.find(fragment) != std::string::npos;
    return count;
  }
  std::size_t uploads() const { return emulator.requests("/bisdk/batchpush").size(); }

  // Reports for a while with the faults in place, then until everything is through: all of it
  // arrives once, in order, and no file is left.
  void expectEverythingDelivered(std::size_t failedUploads) {
    report(40);
    report(20);
    ASSERT_TRUE(advanceUntil([&] { return delivered().size() >= reported.size(); }))
        << delivered().size() << " of " << reported.size();
    EXPECT_EQ(delivered(), reported);
    EXPECT_EQ(emulator.reportedDuplicates(), 0);
    EXPECT_TRUE(advanceUntil([&] { return cacheFiles() == 0; }));
    EXPECT_GE(uploads(), emulator.reportBatches().size() + failedUploads);
    EXPECT_TRUE(emulator.rejections().empty());
  }

  std::vector<std::string> reported;
  std::mutex mutex_;
  std::vector<std::string> logLines_;
};

TEST_F(DavarServerFault, ServerErrorsDelayTheBatchesAndLoseNothing) {
  for (const int status : {500, 502, 503, 504}) faults(status, 2);
  expectEverythingDelivered(8);
}

TEST_F(DavarServerFault, ARequestTimeOutOrTooManyRequestsDelayTheBatchesAndLoseNothing) {
  faults(429, 3);
  faults(408, 3);
  expectEverythingDelivered(6);
}

// A status that is the server's final word on a batch: that batch is dropped with a warning
// naming the status, and the queue goes on; everything reported after it arrives, in order.
TEST_F(DavarServerFault, ABatchTheServerRefusesForGoodIsDroppedAndTheRestGoesOn) {
  faults(400, 1);
  report(40);
  ASSERT_TRUE(advanceUntil([&] { return !delivered().empty(); }));
  report(20);
  ASSERT_TRUE(advanceUntil([&] {
    const auto got = delivered();
    return !got.empty() && got.back() == reported.back();
  }));
  EXPECT_TRUE(advanceUntil([&] { return cacheFiles() == 0; }));
  const auto got = delivered();
  ASSERT_LT(got.size(), reported.size());
  // The refused batch held the first messages (the start's and the first events): what arrived
  // is all the rest, in order.
  const std::vector<std::string> rest(reported.end() - static_cast<std::ptrdiff_t>(got.size()),
                                      reported.end());
  EXPECT_EQ(got, rest);
  EXPECT_EQ(emulator.reportedDuplicates(), 0);
  EXPECT_EQ(logged("warning: the upload server refused"), 1u);
  EXPECT_EQ(logged("with status 400"), 1u);
}

// The server takes the connection and answers nothing: the client gives up after its time-out
// and sends the batch again. A server that never handled the request stores it once; one that
// handled it after the client gave up stores it twice, and only that batch.
TEST_F(DavarServerFault, AServerThatHangsDelaysTheBatchesAndLosesNothing) {
  auto collector = DavarData::SdkBiClientTesting::collector();
  ASSERT_TRUE(collector);
  // The client's time-out is long enough that no request the server handles at once outlasts it
  // on a loaded machine; the fault's delay outlasts it.
  collector->sender().setHttpTimeout(5);
  VeskEmulator::Fault hang;
  hang.delayMs = 8000;
  hang.closeConnection = true;  // nothing handled
  hang.count = 2;
  emulator.injectFault("/bisdk/batchpush", hang);
  expectEverythingDelivered(0);  // the server counts no request it dropped unhandled
  EXPECT_GE(logged("failed: "), 2u);  // the client gave up twice
}

TEST_F(DavarServerFault, AServerThatAnswersTooLateStoresOnlyThatBatchTwice) {
  auto collector = DavarData::SdkBiClientTesting::collector();
  ASSERT_TRUE(collector);
  collector->sender().setHttpTimeout(5);
  VeskEmulator::Fault late;
  late.delayMs = 7000;  // then handled: the batch is stored, the client has given up
  emulator.injectFault("/bisdk/batchpush", late);
  report(40);
  report(20);
  ASSERT_TRUE(advanceUntil([&] { return delivered().size() >= reported.size(); }));
  EXPECT_EQ(delivered(), reported);
  EXPECT_TRUE(advanceUntil([&] { return cacheFiles() == 0; }));
  // Wait for the late handling to store its copy.
  ASSERT_TRUE(advanceUntil([&] { return emulator.reportedDuplicates() > 0; }));
  const auto batches = emulator.reportBatches();
  ASSERT_GE(batches.size(), 2u);
  // The first batch went up twice: once late (its reply lost), once again; nothing else repeats.
  int duplicated = 0;
  for (const auto& batch : batches) duplicated += batch["duplicates"].get<int>();
  EXPECT_EQ(emulator.reportedDuplicates(), duplicated);
  EXPECT_EQ(static_cast<std::size_t>(emulator.reportedDuplicates()),
            batches.front()["msgIds"].size());
}

}  // namespace
