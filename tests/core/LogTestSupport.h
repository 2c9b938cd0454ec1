#pragma once

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeskAPI/VeskAPI.h"
#include "VeskAPI/VeskLoggerSetup.h"
#include "platform/foundation/AppContainer.h"
#include "platform/logging/OSLog.h"
#include "support/NullDelegate.h"
#include "support/TestApp.h"

namespace VeskTesting {

// 2024-03-01T00:05:09.042Z, written as 2024-03-01T08:05:09.042+0800 in the fixture's time zone.
inline constexpr const char* kFixedTimeText = "2024-03-01T08:05:09.042+0800";

inline std::chrono::system_clock::time_point fixedTime() {
  return std::chrono::system_clock::from_time_t(1709251509) + std::chrono::milliseconds(42);
}

// Collects the log records handed over; optionally logs from inside the hand-over.
class CollectingDelegate : public NullDelegate {
 public:
  void onCollectLogWithResult(std::shared_ptr<VeskAPI::DaduDIDLogRecord> result) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      records.emplace_back(result->msg(), result->level());
    }
    if (logFromInside) VeskAPI::info(VeskAPI::VeskLogger::defaultLogger(), "logged by the game");
  }
  bool respondsToCollectLog() const override { return true; }

  std::vector<std::pair<std::string, std::string>> received() {
    std::lock_guard<std::mutex> lock(mutex);
    return records;
  }

  bool logFromInside = false;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> records;
};

// A fresh app with the wall clock at fixedTime() in a +0800 zone, and the system log captured
// (and kept off standard error).
class LogTest : public AppTest {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC-8", 1);
    tzset();
    app.clock()->setWallTime(fixedTime());
    VeskPlatform::OSLog::setOutputDescriptor(-1);
    VeskPlatform::OSLog::setObserver([this](const VeskPlatform::OSLog::Entry& entry) {
      std::lock_guard<std::mutex> lock(mutex_);
      entries_.push_back(entry);
    });
  }
  void TearDown() override {
    VeskPlatform::OSLog::setObserver(nullptr);
    VeskAPI::setSdkDelegate(nullptr);
  }

  std::vector<VeskPlatform::OSLog::Entry> entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

  static std::string logPath() {
    return VeskPlatform::AppContainer::documentsDirectory() + "/DaduDID/Log/dadudid.log";
  }
  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // The file's lines, each without its CR LF; a line not ended by CR LF is returned as is.
  static std::vector<std::string> fileLines(const std::string& path) {
    std::vector<std::string> lines;
    const std::string bytes = readFile(path);
    std::size_t start = 0;
    while (start < bytes.size()) {
      auto end = bytes.find("\r\n", start);
      if (end == std::string::npos) {
        lines.push_back(bytes.substr(start));
        break;
      }
      lines.push_back(bytes.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }

 private:
  std::mutex mutex_;
  std::vector<VeskPlatform::OSLog::Entry> entries_;
};

}  // namespace VeskTesting
