#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DavarData/SdkBiClient.h"
#include "DavarDataInternal/SdkBiClientTesting.h"
#include "davar/DavarTestSupport.h"
#include "platform/HttpTestServer.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/logging/OSLog.h"
#include "support/TestApp.h"

namespace DavarTesting {

using DavarData::SdkBiClient;
using DavarData::SdkBiClientTesting;

// A test app for the reporting client: Info.plist with the client's app id and channel, the
// strategy server of the local channels on a loopback port of the test's own, a collector whose
// cache folder is the test's and whose uploads go nowhere, and every message the send step passes
// on recorded. The client is shut down (threads joined) at the end of each test.
class ReportingClientTest : public ::testing::Test {
 protected:
  static constexpr const char* kVendorId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

  ReportingClientTest() : app_(infoFor(strategy_)) {
    VeskPlatform::DeviceFacts facts = VeskPlatform::Device::fromMachine();
    facts.vendorIdentifier = kVendorId;
    VeskPlatform::Device::setOverride(facts);
    DavarData::DataCollectOptions options;
    options.cacheFileDir = app_.folder() + "/cache";
    options.transport = [](const DavarData::UploadRequest&) {
      DavarData::UploadResult result;
      result.status = 200;
      return result;
    };
    SdkBiClientTesting::setCollectorOptions(options);
    SdkBiClientTesting::setSentMessageObserver([this](const nlohmann::json& msg) {
      std::lock_guard<std::mutex> lock(mutex_);
      sent_.push_back(msg);
      sentChanged_.notify_all();
    });
    VeskPlatform::OSLog::setObserver([this](const VeskPlatform::OSLog::Entry& entry) {
      std::lock_guard<std::mutex> lock(mutex_);
      logLines_.push_back(entry.text);
    });
    strategy_.setHandler([](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
  }

  ~ReportingClientTest() override {
    SdkBiClient::shutdown();
    // The options may hold a transport of a derived fixture, which is gone after this test.
    SdkBiClientTesting::setCollectorOptions({});
    VeskPlatform::OSLog::setObserver(nullptr);
    SdkBiClientTesting::setSentMessageObserver(nullptr);
    VeskPlatform::Device::clearOverride();
  }

  static nlohmann::json infoFor(const VeskTesting::HttpTestServer& strategy) {
    return {{"CFBundleIdentifier", "com.example.game"},
            {"CFBundleShortVersionString", "1.4.0"},
            {"davar_channelid", "rez_aduzirer"},
            {"davar_sdkAppid", "app-77"},
            {"davarStrategyLocalUrl", strategy.url("")}};
  }

  // Starts the client and waits for the first strategy request to be answered.
  void start(const nlohmann::json& other = {{"sdkVersion", "2.6.18"}, {"qjVersion", "3.1.6"}}) {
    SdkBiClient::startStatistic(std::nullopt, other);
    ASSERT_TRUE(SdkBiClientTesting::collector());
    waitForStrategyReplies(1);
  }

  // Runs the main queue until `count` strategy requests have been answered and handled.
  void waitForStrategyReplies(std::size_t count) {
    auto& queue = VeskPlatform::MainQueue::shared();
    ASSERT_TRUE(queue.runUntil([&] { return strategy_.received().size() >= count; },
                               kRealTimeWaitLimit));
    // The reply's handling is posted to the main queue after the server has answered; each
    // handled reply logs exactly one of these lines.
    queue.runUntil([&] { return handledStrategyReplies() >= count; }, kRealTimeWaitLimit);
    queue.drain();
  }

  std::size_t handledStrategyReplies() {
    return logged("service back : ") + logged("data is null") + logged("server connection failed") +
           logged("service error back : ");
  }

  std::vector<nlohmann::json> sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  std::vector<nlohmann::json> sentOfType(const std::string& type) {
    auto all = sent();
    all.erase(
        std::remove_if(all.begin(), all.end(),
                       [&](const nlohmann::json& m) { return m.value("msgType", "") != type; }),
        all.end());
    return all;
  }
  // Waits (real time, at most kRealTimeWaitLimit) for a message of `type` sent from another thread.
  bool waitForSent(const std::string& type) {
    std::unique_lock<std::mutex> lock(mutex_);
    return sentChanged_.wait_for(lock, kRealTimeWaitLimit, [&] {
      return std::any_of(sent_.begin(), sent_.end(),
                         [&](const nlohmann::json& m) { return m.value("msgType", "") == type; });
    });
  }
  nlohmann::json lastSent() {
    auto all = sent();
    return all.empty() ? nlohmann::json() : all.back();
  }
  void clearSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
  }
  std::size_t logged(const std::string& fragment) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        logLines_.begin(), logLines_.end(),
        [&](const std::string& line) { return line.find(fragment) != std::string::npos; }));
  }
  std::vector<std::string> logLines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return logLines_;
  }

  // Whether `text` has the shape of `pattern`, where 'X' stands for an upper-case hexadecimal
  // digit, 'A' for a capital letter, and any other character for itself.
  static bool hasShape(const std::string& text, const std::string& pattern) {
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      const bool fits = pattern[i] == 'X'   ? (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')
                        : pattern[i] == 'A' ? c >= 'A' && c <= 'Z'
                                            : c == pattern[i];
      if (!fits) return false;
    }
    return true;
  }

  static std::set<std::string> keysOf(const nlohmann::json& msg) {
    std::set<std::string> keys;
    for (const auto& item : msg.items()) keys.insert(item.key());
    return keys;
  }

  static std::shared_ptr<DavarData::QjDataRoleInfo> role(const std::string& uid,
                                                         const std::string& roleId) {
    auto info = std::make_shared<DavarData::QjDataRoleInfo>();
    info->setUid(uid);
    info->setRoleId(roleId);
    info->setRoleName("Nyx");
    info->setRoleLevel("12");
    info->setRoleVipLevel("3");
    info->setServerId("s1");
    info->setZoneId("z1");
    return info;
  }

  VeskTesting::HttpTestServer strategy_;
  VeskTesting::TestApp app_;
  std::mutex mutex_;
  std::condition_variable sentChanged_;
  std::vector<nlohmann::json> sent_;
  std::vector<std::string> logLines_;
};

}  // namespace DavarTesting
