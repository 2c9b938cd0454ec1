// The client and its transport together: what the report operations send reaches the upload
// server in signed, encrypted batches, once each.
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "DavarDataInternal/CacheFiles.h"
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

// Watches the cache folder's steps: counts those taken on one thread (the game's) and holds every
// other thread's step until opened. Installed for one test, removed (and opened) when it ends.
class FolderGate {
 public:
  explicit FolderGate(std::thread::id caller) {
    std::lock_guard<std::mutex> lock(gate().mutex);
    gate().caller = caller;
    gate().onCaller = 0;
    gate().held = 0;
    gate().open = false;
    DavarData::CacheFiles::setFolderObserver(&FolderGate::observe);
  }
  ~FolderGate() {
    open();
    DavarData::CacheFiles::setFolderObserver(nullptr);
  }
  void open() {
    std::lock_guard<std::mutex> lock(gate().mutex);
    gate().open = true;
    gate().changed.notify_all();
  }
  int stepsOnCaller() {
    std::lock_guard<std::mutex> lock(gate().mutex);
    return gate().onCaller;
  }
  // Waits (real time, at most kRealTimeWaitLimit) until another thread is held at a folder step.
  bool waitForHeldStep() {
    std::unique_lock<std::mutex> lock(gate().mutex);
    return gate().changed.wait_for(lock, DavarTesting::kRealTimeWaitLimit,
                                   [] { return gate().held > 0; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id caller;
    int onCaller = 0;
    int held = 0;
    bool open = false;
  };
  static State& gate() {
    static State state;
    return state;
  }
  static void observe(const std::string&) {
    std::unique_lock<std::mutex> lock(gate().mutex);
    if (std::this_thread::get_id() == gate().caller) {
      ++gate().onCaller;
      return;
    }
    ++gate().held;
    gate().changed.notify_all();
    gate().changed.wait(lock, [] { return gate().open; });
  }
};

// The game starts the client on its main thread: the start only records the settings and starts
// the client's threads. Making the cache folder and queueing the files an earlier run left are the
// collector thread's work; what the game reports before that is done waits in memory and goes up
// after the leftovers, in order.
TEST_F(ClientDeliveryTest, TheStartLeavesTheFolderWorkToTheClientsThreadAndLosesNoReport) {
  const std::string cacheDir = app_.folder() + "/cache";
  ASSERT_EQ(::mkdir(cacheDir.c_str(), 0700), 0);
  const Json leftover = {{"msgType", "custom.event"}, {"msgId", "left-by-an-earlier-run"}};
  ASSERT_TRUE(DavarData::CacheFiles::createExclusive(
      cacheDir, 1, DavarData::CacheFiles::encodeMessages({leftover}, true)));

  FolderGate gate(std::this_thread::get_id());
  SdkBiClient::startStatistic(std::nullopt, {{"sdkVersion", "2.6.18"}, {"qjVersion", "3.1.6"}});
  EXPECT_EQ(gate.stepsOnCaller(), 0);
  ASSERT_TRUE(SdkBiClientTesting::collector());
  // The collector thread is held at its first folder step; the game keeps reporting meanwhile.
  ASSERT_TRUE(gate.waitForHeldStep());
  for (int i = 0; i < 3; ++i) SdkBiClient::onEvent("e" + std::to_string(i), "d", "c");

  gate.open();
  clock_->waitForSleepers(2);  // the collector's and the sender's threads
  std::vector<Json> expected{leftover};
  for (const auto& msg : sent()) expected.push_back(msg);
  ASSERT_EQ(expected.size(), 5u);  // the leftover, the connect, three events
  ASSERT_TRUE(advanceUntil(*clock_, [&] { return deliveredMessages().size() >= expected.size(); }));
  EXPECT_EQ(deliveredMessages(), expected);
  EXPECT_EQ(gate.stepsOnCaller(), 0);
}

}  // namespace
}  // namespace DavarTesting
