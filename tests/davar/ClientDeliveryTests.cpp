// The client and its transport together: what the report operations send reaches the upload
// server in signed, encrypted batches, once each.
#include <set>

#include "DavarDataInternal/SdkBiUtils.h"
#include "DavarTestSupport.h"
#include "ReportingClientFixture.h"

namespace DavarTesting {
namespace {

using Json = nlohmann::json;

class ClientDeliveryTest : public ReportingClientTest {
 protected:
  ClientDeliveryTest() {
    // An upload server the client may send to (the uploads themselves go to the transport below).
    auto info = infoFor(strategy_);
    info["QjDataUrl"] = "https://upload.example.com";
    app_.writeInfo(info);
    DavarData::DataCollectOptions options;
    options.cacheFileDir = app_.folder() + "/cache";
    options.transport = [this](const DavarData::UploadRequest& request) {
      DavarData::UploadResult result;
      result.status = 200;
      const auto key = DavarData::SdkBiUtils::uploadKeyForAppId("app-77");
      const auto plain = DavarData::SdkBiUtils::decryptModeDES(request.body, key);
      std::lock_guard<std::mutex> lock(uploadsMutex_);
      if (plain) uploads_.push_back(Json::parse(*plain));
      return result;
    };
    SdkBiClientTesting::setCollectorOptions(options);
  }

  // Starts the client and waits until the collector's and the sender's threads wait on the clock.
  void startAndWaitForThreads() {
    start();
    clock_->waitForSleepers(2);
  }

  std::vector<Json> deliveredMessages() {
    std::lock_guard<std::mutex> lock(uploadsMutex_);
    std::vector<Json> messages;
    for (const auto& batch : uploads_) {
      for (const auto& msg : batch["content"]) messages.push_back(msg);
    }
    return messages;
  }

  std::shared_ptr<SteppedClock> clock_ = SteppedClock::install(app_.clock());
  std::mutex uploadsMutex_;
  std::vector<Json> uploads_;
};

TEST_F(ClientDeliveryTest, EveryMessageTheSendStepPassesOnIsUploadedOnce) {
  startAndWaitForThreads();
  SdkBiClient::accountLogin("u1", "token-1", Json::object());
  SdkBiClient::roleLoginWithRoleInfo(role("u1", "r9"), Json::object());
  SdkBiClient::onEvent("e", "d", "c");
  const auto sentMessages = sent();
  ASSERT_EQ(sentMessages.size(), 5u);  // connect, account login, role login, heartbeat, event

  ASSERT_TRUE(advanceUntil(*clock_, [&] { return deliveredMessages().size() >= 5; }));
  const auto delivered = deliveredMessages();
  ASSERT_EQ(delivered.size(), sentMessages.size());
  std::set<std::string> sentIds;
  for (const auto& msg : sentMessages) sentIds.insert(msg["msgId"].get<std::string>());
  std::set<std::string> deliveredIds;
  for (const auto& msg : delivered) deliveredIds.insert(msg["msgId"].get<std::string>());
  EXPECT_EQ(deliveredIds, sentIds);
  EXPECT_EQ(delivered, sentMessages);  // whole, in order
  std::lock_guard<std::mutex> lock(uploadsMutex_);
  EXPECT_EQ(uploads_.front()["head"]["channel"], "rez_aduzirer");
  EXPECT_EQ(uploads_.front()["head"]["sdkVersion"], "2.6.18");
  EXPECT_EQ(uploads_.front()["head"]["qjVersion"], "3.1.6");
  EXPECT_EQ(uploads_.front()["head"]["deviceId"], kVendorId);
}

}  // namespace
}  // namespace DavarTesting
