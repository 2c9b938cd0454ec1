#pragma once

#include <string>
#include <vector>

#include "VeskAPI/VeskLoggerSetup.h"
#include "core/LogTestSupport.h"

namespace VeskTesting {

// A fresh app whose category loggers write to the captured system log (the log file off).
class CategoryLogTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    VeskAPI::VeskLogger::updateConfig(false, false);
    VeskAPI::VeskLogger::initHandlers();
  }

  // The system-log lines of one category (all with an empty one) without time, label and caller:
  // "level=<level> msg=<message> <metadata>".
  std::vector<std::string> logLines(const std::string& category = "") {
    std::vector<std::string> lines;
    for (const auto& entry : entries()) {
      if (!category.empty() && entry.category != category) continue;
      const std::string& text = entry.text;
      const auto level = text.find("level=");
      const auto label = text.find(" label=");
      lines.push_back(text.substr(level, label - level) + " " + text.substr(text.find("msg=")));
    }
    return lines;
  }
};

}  // namespace VeskTesting
