#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VeskAPI/DaduDID.h"
#include "VeskAPI/DaduDIDCallBackDelegate.h"
#include "VeskAPI/ThinkingDataManager.h"
#include "facade/LogLines.h"
#include "platform/foundation/MainQueue.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/uikit/ProgressHUD.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "support/TestApp.h"
#include "support/listener/OwnProcess.h"

namespace VeskTesting {

// The analytics steps tracked so far on the SDK's instance, each as its step name ("init_start",
// "pay_start", ...); nothing while the instance has not started.
inline std::vector<nlohmann::json> trackedEvents() {
  std::vector<nlohmann::json> out;
  if (auto sdk = VeskAPI::ThinkingDataManager::sdkInstance()) {
    for (const auto& event : sdk->events()) out.push_back(event.properties);
  }
  return out;
}
inline std::string stepName(const nlohmann::json& properties) {
  for (const char* key : {"sdk_login_event_name", "sdk_pay_event_name"}) {
    if (properties.contains(key)) return properties[key].get<std::string>();
  }
  return "?";
}
inline std::vector<std::string> trackedSteps() {
  std::vector<std::string> names;
  for (const auto& properties : trackedEvents()) names.push_back(stepName(properties));
  return names;
}

// The game's delegate as a recorder. Every call is kept with its argument, and a timeline puts the
// calls among the analytics steps: before noting a call it notes the steps tracked since it last
// looked ("step <name>"), so the order of steps and calls can be read back. Calls may come from
// any thread.
class RecordingDelegate : public VeskAPI::DaduDIDCallBackDelegate {
 public:
  struct Call {
    std::string name;
    std::string argument;  // the result text; "" for calls without one
  };

  void onInitNotifierSuccess() override { note("onInitNotifierSuccess"); }
  void onInitNotifierFailureWithResult(const std::string& r) override {
    note("onInitNotifierFailureWithResult", r);
  }
  void onAccountLoginSuccess() override { note("onAccountLoginSuccess"); }
  void onAccountLoginCancel() override { note("onAccountLoginCancel"); }
  void onAccountLoginFailureWithResult(const std::string& r) override {
    note("onAccountLoginFailureWithResult", r);
  }
  void onAccountBindSuccess() override { note("onAccountBindSuccess"); }
  void onAccountBindCancel() override { note("onAccountBindCancel"); }
  void onAccountBindFailureWithResult(const std::string& r) override {
    note("onAccountBindFailureWithResult", r);
  }
  void onAccountLogoutSuccess() override { note("onAccountLogoutSuccess"); }
  void onAccountLogoutCancel() override { note("onAccountLogoutCancel"); }
  void onAccountLogoutFailureWithResult(const std::string& r) override {
    note("onAccountLogoutFailureWithResult", r);
  }
  void onAccountDeleteSuccess() override { note("onAccountDeleteSuccess"); }
  void onAccountDeleteFailureWithResult(const std::string& r) override {
    note("onAccountDeleteFailureWithResult", r);
  }
  void onSocialShareSuccess() override { note("onSocialShareSuccess"); }
  void onSocialShareCancel() override { note("onSocialShareCancel"); }
  void onSocialShareFailureWithResult(const std::string& r) override {
    note("onSocialShareFailureWithResult", r);
  }
  void onAccountKickedOutWithResult(bool r) override {
    note("onAccountKickedOutWithResult", r ? "true" : "false");
  }
  void onPaySuccessWithResult(const std::string& r) override { note("onPaySuccessWithResult", r); }
  void onPayFailureWithResult(const std::string& r) override { note("onPayFailureWithResult", r); }
  void onPayCancelWithResult(const std::string& r) override { note("onPayCancelWithResult", r); }

  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<std::string> callNames() const {
    std::vector<std::string> names;
    for (const auto& call : calls()) names.push_back(call.name);
    return names;
  }
  // Runs after each call is noted, on the caller's thread (set before the calls start).
  std::function<void(const std::string& name)> onCall;

  // The timeline up to now, with the steps tracked after the last call at its end.
  std::vector<std::string> timeline() {
    std::lock_guard<std::mutex> lock(mutex_);
    catchUp();
    return timeline_;
  }

 private:
  void note(const std::string& name, const std::string& argument = "") {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      catchUp();
      calls_.push_back({name, argument});
      timeline_.push_back(name);
    }
    if (onCall) onCall(name);
  }
  void catchUp() {
    const auto steps = trackedSteps();
    for (std::size_t i = stepsSeen_; i < steps.size(); ++i) timeline_.push_back("step " + steps[i]);
    if (steps.size() > stepsSeen_) stepsSeen_ = steps.size();
  }

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<std::string> timeline_;
  std::size_t stepsSeen_ = 0;
};

// A result text as its four parts, to compare without caring for member order.
inline nlohmann::json failure(std::int64_t sdkCode, const std::string& sdkMsg,
                              std::int64_t channelCode = 999, const std::string& channelMsg = "") {
  return {{"sdk", {{"code", sdkCode}, {"msg", sdkMsg}}},
          {"channel", {{"code", channelCode}, {"msg", channelMsg}}}};
}
// The sdk and channel members of a result text (pay results carry more).
inline nlohmann::json failurePart(const std::string& result) {
  const auto parsed = nlohmann::json::parse(result, nullptr, false);
  if (!parsed.is_object()) return "not an object: " + result;
  return {{"sdk", parsed.value("sdk", nlohmann::json())},
          {"channel", parsed.value("channel", nlohmann::json())}};
}

// A Global game: an app bundle whose region is not "domestic", and a configuration file whose
// "project" starts both analytics instances and names the LINE and Naver settings.
inline nlohmann::json globalInfo() {
  auto info = TestApp::defaultInfo();
  info["DaduDIDRegion"] = "oversea";
  return info;
}
inline nlohmann::json globalConfigFile() {
  return {{"project",
           {{"sdk_app_id", "1001"},
            {"sdk_app_key", "appkey-1001"},
            {"sdk_plan_id", "7"},
            {"sdk_channel_id", "ios_global"},
            {"sdk_channel_name", "ios_global"},
            // A loopback port nobody listens on: account calls fail at once with a network error.
            {"sdk_host_domain", "http://127.0.0.1:1/"},
            {"p_thinking_server_url", "https://collector.example"},
            {"p_vesk_thinking_app_id", "vesk-app"},
            {"p_thinking_app_id", "game-app"},
            {"lineAppChannelId", "line-channel"},
            {"p_naver_client_id", "naver-id"},
            {"p_naver_client_secret", "naver-secret"},
            {"p_naver_client_app_name", "Naver Game"}}}};
}

// A fresh app per test, its system log captured, this thread as the main thread and the HUD
// cleared. Every test here is about a game's first start-up (or what comes before it), and the
// facade keeps for the process what a start-up made: the stored implementation, the analytics
// instances and the modules it looked up. So each test runs in a process of its own, where
// DaduDID::shared() starts without a flavour. A fixture deriving from this one calls its SetUp
// first and returns when the test was skipped or failed there (handed to its own process).
class FacadeTest : public ::testing::Test {
 protected:
  explicit FacadeTest(const nlohmann::json& info = TestApp::defaultInfo()) : app(info) {
    VeskPlatform::MainQueue::shared().drain();
    VeskPlatform::ProgressHUDTesting::reset();
  }
  void SetUp() override { VESK_TEST_IN_A_PROCESS_OF_ITS_OWN(); }
  void TearDown() override { VeskAPI::setSdkDelegate(nullptr); }

  void writeConfigFile(const nlohmann::json& file) {
    app.writeBundleFile("dadudid_config.json", file.dump());
  }
  // Runs the queued main-queue work and gives the text the HUD shows then.
  static std::string shownToast() {
    VeskPlatform::MainQueue::shared().drain();
    return VeskPlatform::ProgressHUD::shared().state().status;
  }
  static VeskAPI::DaduDID& facade() { return VeskAPI::DaduDID::shared(); }
  // Runs the main queue until `recorder` holds `count` calls (server replies arrive from other
  // threads); false after a few seconds without them.
  static bool waitForCalls(const RecordingDelegate& recorder, std::size_t count) {
    return VeskPlatform::MainQueue::shared().runUntil(
        [&recorder, count] { return recorder.calls().size() >= count; }, std::chrono::seconds(60));
  }

  TestApp app;
  LogLines logs;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

// A Global game, started successfully by startGlobal().
class GlobalFacadeTest : public FacadeTest {
 protected:
  GlobalFacadeTest() : FacadeTest(globalInfo()) {}

  void startGlobal(const VeskAPI::DaduDIDOptions& options = VeskAPI::DaduDIDOptions()) {
    writeConfigFile(globalConfigFile());
    facade().sdkInitialize(options, delegate);
    ASSERT_EQ(delegate->callNames(), std::vector<std::string>{"onInitNotifierSuccess"});
    ASSERT_NE(VeskAPI::ThinkingDataManager::sdkInstance(), nullptr);
  }
  // The steps and delegate calls that follow the start-up.
  std::vector<std::string> timelineAfterStart() {
    auto all = delegate->timeline();
    const auto start = std::find(all.begin(), all.end(), "onInitNotifierSuccess");
    return {start == all.end() ? all.begin() : start + 1, all.end()};
  }
};

}  // namespace VeskTesting
