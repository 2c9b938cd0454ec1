// The reporting client's transport against the emulator's upload server: the batches the
// collector and sender make (signed, DES-encrypted, labelled gzip) are accepted and stored whole,
// and so are the immediate uploads; the client configuration the emulator serves is applied.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DavarDataInternal/DataCollect.h"
#include "davar/SteppedReportingEmulator.h"
#include "support/ProxyListener.h"

namespace {

using DavarEmulatorUpload = DavarTesting::SteppedReportingEmulatorTest;

nlohmann::json message(int n) {
  return {{"msgId", "ID-" + std::to_string(n)},
          {"msgType", "custom.event"},
          {"eventId", "ev" + std::to_string(n)},
          {"eventDesc", "中文 \"quoted\" / slash"}};
}

TEST_F(DavarEmulatorUpload, TheCollectorsBatchesAndImmediateUploadsAreAcceptedWhole) {
  DavarData::DataCollect collector("davar-app", "DEVICE-1", "chan", "2.6.18", "3.1.6");
  collector.start();
  waitForClientThreads();
  std::vector<std::string> ids;
  for (int n = 0; n < 120; ++n) {
    ASSERT_TRUE(collector.collect(message(n)));
    ids.push_back("ID-" + std::to_string(n));
  }
  ASSERT_TRUE(advanceUntil([&] { return emulator.reportedMissing(ids).empty(); },
                           std::chrono::milliseconds(500)));
  EXPECT_EQ(emulator.reportedMessage("ID-7"), message(7));
  collector.collectAndSend(message(500));
  EXPECT_TRUE(emulator.reportedMessage("ID-500"));
  collector.shutdown();

  const auto batches = emulator.reportBatches();
  ASSERT_GE(batches.size(), 2u);
  EXPECT_EQ(batches[0]["crypto"], 2);
  EXPECT_EQ(batches[0]["head"]["appId"], "davar-app");
  EXPECT_EQ(batches[0]["head"]["channel"], "chan");
  EXPECT_EQ(batches[0]["head"]["msgSeq"], 2);
  EXPECT_TRUE(batches.back()["head"].is_null());  // the immediate upload
  EXPECT_EQ(emulator.reportedDuplicates(), 0);
  EXPECT_TRUE(emulator.rejections().empty());
  const auto seen = emulator.requests("/bisdk/batchpush");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].headers.at("content-encoding"), "gzip");
  EXPECT_EQ(seen[0].params["platform"], "iOS");
}

// A developer's machine often names a proxy in the environment: the client's configuration,
// batches and immediate uploads still go straight to the local server, none to the proxy.
TEST_F(DavarEmulatorUpload, WithAProxyInTheEnvironmentEveryRequestGoesStraightToTheLocalServer) {
  VeskTesting::RecordingListener proxy;
  ASSERT_TRUE(proxy.listening());
  {
    VeskTesting::ProxyEnvironment environment(proxy.url());
    DavarData::DataCollect collector("davar-app", "DEVICE-1", "chan", "2.6.18", "3.1.6");
    collector.loadConfigure();
    collector.start();
    waitForClientThreads();
    std::vector<std::string> ids;
    for (int n = 0; n < 3; ++n) {
      ASSERT_TRUE(collector.collect(message(n)));
      ids.push_back("ID-" + std::to_string(n));
    }
    EXPECT_TRUE(advanceUntil([&] { return emulator.reportedMissing(ids).empty(); }));
    collector.collectAndSend(message(500));
    EXPECT_TRUE(emulator.reportedMessage("ID-500"));
    collector.shutdown();
  }
  EXPECT_EQ(emulator.requests("/bisdk/config").size(), 1u);
  EXPECT_TRUE(proxy.requestLines().empty());
  EXPECT_TRUE(emulator.rejections().empty());
}

TEST_F(DavarEmulatorUpload, TheServedClientConfigurationIsApplied) {
  emulator.setReportClientConfig({{"clientSendBatch", "20"}, {"clientSendInterval", 5}});
  DavarData::DataCollect collector("davar-app", "DEVICE-1", "chan", "2.6.18", "3.1.6");
  collector.loadConfigure();
  EXPECT_EQ(collector.sendBatchSize(), 20);
  EXPECT_EQ(collector.sendInterval(), 10);
  const auto seen = emulator.requests("/bisdk/config");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].params["appID"], "davar-app");
  EXPECT_TRUE(emulator.rejections().empty());
}

}  // namespace
