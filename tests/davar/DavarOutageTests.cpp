// The upload server goes down for a while and comes back: the reporting client keeps what it
// collects in its cache files, retries on the manual clock, and delivers everything once the
// server is back, in the order it was reported.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DavarData/SdkBiClient.h"
#include "davar/SteppedReportingEmulator.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/MainQueue.h"

namespace {

class DavarOutage : public DavarTesting::SteppedReportingEmulatorTest {
 protected:
  void TearDown() override {
    DavarData::SdkBiClient::shutdown();
    emulator.stop();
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
  std::vector<std::string> deliveredEvents() const {
    std::vector<std::string> out;
    for (const auto& message : emulator.reportedMessages("custom.event")) {
      out.push_back(message.value("eventId", ""));
    }
    return out;
  }
};

TEST_F(DavarOutage, NothingReportedDuringAnOutageIsLostAndItArrivesInOrder) {
  DavarData::SdkBiClient::startStatistic(std::string("outage"), nlohmann::json::object());
  waitForClientThreads();
  std::vector<std::string> reported;
  auto report = [&](int seconds) {
    for (int i = 0; i < seconds; ++i) {
      for (int k = 0; k < 3; ++k) {
        reported.push_back("e" + std::to_string(reported.size()));
        DavarData::SdkBiClient::onEvent(reported.back(), std::nullopt, std::string("outage"),
                                        std::nullopt);
      }
      tick();
    }
  };
  report(30);
  ASSERT_TRUE(advanceUntil([&] { return deliveredEvents().size() == reported.size(); }));

  // Ten minutes down, messages coming all along: they wait in files, none is dropped.
  emulator.stop();
  report(600);
  EXPECT_GE(cacheFiles(), 30u);
  const std::size_t before = deliveredEvents().size();
  EXPECT_EQ(before, 90u);

  emulator.start();
  report(20);
  ASSERT_TRUE(advanceUntil([&] { return deliveredEvents().size() >= reported.size(); }))
      << deliveredEvents().size() << " of " << reported.size();
  EXPECT_EQ(deliveredEvents(), reported);
  EXPECT_EQ(emulator.reportedDuplicates(), 0);
  EXPECT_TRUE(advanceUntil([&] { return cacheFiles() == 0; }));
  EXPECT_TRUE(emulator.rejections().empty());
}

}  // namespace
