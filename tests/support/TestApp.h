#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/Clock.h"
#include "platform/foundation/ManualClock.h"

namespace VeskTesting {

// Lays out a fresh app for one test: a temporary folder holding the app root and an app bundle
// (Info.plist written from a JSON object), and installs a manual clock. Removes the folder after.
class TestApp {
 public:
  explicit TestApp(const nlohmann::json& info = defaultInfo());
  ~TestApp();

  static nlohmann::json defaultInfo();
  void writeInfo(const nlohmann::json& info);
  void writeBundleFile(const std::string& relativePath, const std::string& bytes);

  const std::string& folder() const { return folder_; }
  std::string rootPath() const;
  std::string bundlePath() const;
  std::shared_ptr<VeskPlatform::ManualClock> clock() const { return clock_; }

 private:
  std::string folder_;
  std::shared_ptr<VeskPlatform::ManualClock> clock_;
};

// A gtest fixture with a TestApp.
class AppTest : public ::testing::Test {
 protected:
  TestApp app;
};

}  // namespace VeskTesting
