#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VeskAPI/DaduDID.h"
#include "VeskAPI/DaduDIDCallBackDelegate.h"
#include "VeskAPI/ThinkingDataManager.h"
#include "VeskEmulator/Emulator.h"
#include "core/LogTestSupport.h"
#include "facade/LogLines.h"
#include "platform/foundation/MainQueue.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/kits/CarrierLoginKit.h"
#include "platform/kits/CrashReporter.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "platform/uikit/UIViewController.h"
#include "support/TestApp.h"

namespace VeskTesting {

// A game delegate that writes down every callback, in order, as "<callback>" or
// "<callback> <result>". Callbacks may arrive on any thread.
class ChinaRecordingDelegate : public NullDelegate {
 public:
  void onInitNotifierSuccess() override { add("initSuccess"); }
  void onInitNotifierFailureWithResult(const std::string& r) override { add("initFailure " + r); }
  void onAccountLoginSuccess() override { add("loginSuccess"); }
  void onAccountLoginCancel() override { add("loginCancel"); }
  void onAccountLoginFailureWithResult(const std::string& r) override { add("loginFailure " + r); }
  void onAccountLogoutSuccess() override { add("logoutSuccess"); }
  void onSocialShareSuccess() override { add("shareSuccess"); }
  void onSocialShareFailureWithResult(const std::string& r) override { add("shareFailure " + r); }
  void onPaySuccessWithResult(const std::string& r) override { add("paySuccess " + r); }
  void onPayFailureWithResult(const std::string& r) override { add("payFailure " + r); }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  // Runs inside each callback, after it was written down (set before the SDK starts).
  std::function<void(const std::string&)> onCall;

 private:
  void add(std::string call) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(call);
    }
    if (onCall) onCall(call);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// The China flavour against the local server emulator: a fresh app whose "DaduDIDServerUrl" is the
// emulator, the SDK's log lines captured, the HUD, analytics, crash-reporter and carrier-kit
// stand-ins reset, and a recording delegate.
class ChinaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emulator.start();
    auto info = TestApp::defaultInfo();
    info["DaduDIDServerUrl"] = emulator.baseUrl();
    app = std::make_unique<TestApp>(info);
    logs = std::make_unique<LogLines>();
    VeskPlatform::ProgressHUDTesting::reset();
    VeskPlatform::AnalyticsKit::reset();
    VeskPlatform::CrashReporter::reset();
    VeskPlatform::CarrierLoginKit::shared().reset();
  }
  void TearDown() override {
    const auto rejections = emulator.rejections();
    EXPECT_TRUE(rejections.empty()) << rejections.front().path << ": " << rejections.front().reason;
    emulator.stop();
    VeskAPI::setSdkDelegate(nullptr);
  }

  // Runs the main queue until `done` holds (real time bounds the loopback exchanges).
  template <class Predicate>
  bool runUntil(Predicate done) {
    return VeskPlatform::MainQueue::shared().runUntil(done, std::chrono::seconds(60));
  }
  bool logged(const std::string& text) const { return !logs->containing(text).empty(); }
  bool waitForLog(const std::string& text) {
    return runUntil([&] { return logged(text); });
  }

  // Asks for a login through the facade with `root` as the game's controller and runs the main
  // queue until the delegate has an answer, then until idle. False when no answer came.
  bool loginUntilAnswered(const std::shared_ptr<VeskPlatform::UIViewController>& root) {
    VeskAPI::DaduDID::shared().accountLogin("{}", root);
    const bool answered = runUntil([&] { return !delegate->calls().empty(); });
    VeskPlatform::MainQueue::shared().drain();
    return answered;
  }

  // Starts the SDK through the facade and waits for the initialisation outcome.
  void start() {
    VeskAPI::DaduDID::shared().sdkInitialize(delegate);
    ASSERT_TRUE(runUntil([&] { return !delegate->calls().empty(); }));
  }
  // Starts successfully and waits for the asynchronous start-up steps (carrier kit pre-fetch and
  // Passport configuration) to finish; the delegate's record is then emptied.
  void startAndSettle() {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(delegate->calls(), std::vector<std::string>{"initSuccess"});
    ASSERT_TRUE(waitForLog("Get passport config "));
    ASSERT_TRUE(waitForLog("预取号"));
    delegate->clear();
  }

  // The analytics steps the SDK's instance received, as "<code> <name>".
  static std::vector<std::string> steps() {
    std::vector<std::string> out;
    const auto instance = VeskAPI::ThinkingDataManager::sdkInstance();
    if (!instance) return out;
    for (const auto& event : instance->events()) {
      const std::string prefix = event.name;  // "sdk_login" or "sdk_pay"
      out.push_back(event.properties.value(prefix + "_event_id", nlohmann::json()).dump() + " " +
                    event.properties.value(prefix + "_event_name", std::string()));
    }
    return out;
  }
  // The analytics event of the last step named `name`, or null.
  static nlohmann::json lastStep(const std::string& name) {
    const auto instance = VeskAPI::ThinkingDataManager::sdkInstance();
    if (!instance) return nullptr;
    const auto events = instance->events();
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->properties.value(it->name + "_event_name", std::string()) == name)
        return it->properties;
    }
    return nullptr;
  }

  // The texts shown as toasts so far (the main queue must have run).
  static std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (const auto& op : VeskPlatform::ProgressHUDTesting::history()) {
      if (op.kind == VeskPlatform::ProgressHUDTesting::Operation::Kind::showInfo)
        out.push_back(op.text);
    }
    return out;
  }

  // The class names of the pages the SDK shows in `root`, bottom first.
  static std::vector<std::string> pages(const VeskPlatform::UIViewController& root) {
    std::vector<std::string> out;
    if (root.childViewControllers().empty()) return out;
    const auto* navigation =
        dynamic_cast<VeskPlatform::UINavigationController*>(root.childViewControllers()[0].get());
    if (!navigation) return {"<not a navigation controller>"};
    for (const auto& page : navigation->viewControllers()) out.push_back(page->typeName());
    return out;
  }

  VeskEmulator::Emulator emulator;
  std::unique_ptr<TestApp> app;
  std::unique_ptr<LogLines> logs;
  std::shared_ptr<ChinaRecordingDelegate> delegate = std::make_shared<ChinaRecordingDelegate>();
};

}  // namespace VeskTesting
