#pragma once

// The publisher's reporting client against the server emulator: the app-bundle settings that send
// its uploads and report-strategy requests there, and a fixture whose manual clock drives the
// client's collector and sender threads.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VeskEmulator/Emulator.h"
#include "platform/foundation/MainQueue.h"
#include "support/TestApp.h"

namespace VeskTesting {

// `info` with the reporting client's app id ("davar-app") and the emulator as its upload server
// and report-strategy server (addressed without the trailing "/": the client appends the paths).
inline nlohmann::json withReportingSettings(nlohmann::json info,
                                            const VeskEmulator::Emulator& emulator) {
  std::string base = emulator.baseUrl();
  base.pop_back();
  info["davar_sdkAppid"] = "davar-app";
  info["QjDataUrl"] = base;
  info["davarStrategyUrl"] = base;
  return info;
}

// A started emulator and a fresh app whose reporting client talks to it.
class ReportingEmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emulator.start();
    app = std::make_unique<TestApp>(withReportingSettings(TestApp::defaultInfo(), emulator));
  }
  // Moves the manual clock on by `step` at a time, with a moment of real time for the client's
  // threads after each step, until `done` holds or 60 s of real time have passed.
  template <class Predicate>
  bool advanceUntil(Predicate done, std::chrono::milliseconds step = std::chrono::seconds(1)) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      tick(step);
    }
    return true;
  }
  // One step of the manual clock, the main queue's due work, then a moment of real time.
  void tick(std::chrono::milliseconds step = std::chrono::seconds(1)) {
    app->clock()->advance(step);
    VeskPlatform::MainQueue::shared().drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }

  VeskEmulator::Emulator emulator;
  std::unique_ptr<TestApp> app;
};

}  // namespace VeskTesting
