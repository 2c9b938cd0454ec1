#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "VeskAPI/VeskLoggerSetup.h"
#include "platform/logging/OSLog.h"

namespace VeskTesting {

// Installs the SDK's log handlers and keeps every system-log line (instead of writing it to
// standard error) while it exists; `also` sees each line too, on the logging thread. Uses only the
// SDK's public interface, so programs linking the shared core can use it as well.
class LogLines {
 public:
  explicit LogLines(std::function<void(const std::string&)> also = {}) : also_(std::move(also)) {
    VeskAPI::VeskLogger::initHandlers();
    VeskPlatform::OSLog::setOutputDescriptor(-1);
    VeskPlatform::OSLog::setObserver([this](const VeskPlatform::OSLog::Entry& entry) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(entry.text);
      }
      if (also_) also_(entry.text);
    });
  }
  ~LogLines() { VeskPlatform::OSLog::setObserver(nullptr); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<std::string> containing(const std::string& text) const {
    std::vector<std::string> out;
    for (auto& line : all()) {
      if (line.find(text) != std::string::npos) out.push_back(std::move(line));
    }
    return out;
  }

 private:
  std::function<void(const std::string&)> also_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace VeskTesting
