#include "platform/kits/KitCallLog.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/JSONText.h"
#include "platform/foundation/RecentItems.h"

namespace VeskPlatform {

namespace {
struct Log {
  std::mutex mutex;
  RecentItems<nlohmann::json> all{KitCallLog::kRecordLimit * 16};
};
Log& log() {
  static Log* instance = new Log();
  return *instance;
}
}  // namespace

std::string utcTimestamp() {
  const auto wall = Clock::current()->wallNow();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  const time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

std::string KitCallLog::filePath(const std::string& kit) {
  return FileIO::joinPath(AppContainer::libraryDirectory(), "Kits/" + kit + ".jsonl");
}

void KitCallLog::record(const std::string& kit, const std::string& call, nlohmann::json args) {
  nlohmann::json line = {{"time", utcTimestamp()}, {"kit", kit}, {"call", call},
                         {"args", std::move(args)}};
  Log& l = log();
  std::lock_guard<std::mutex> lock(l.mutex);
  const std::string path = filePath(kit);
  if (FileIO::makeDirectories(path.substr(0, path.rfind('/')), 0700)) {
    FileIO::appendToFile(path, JSONText::dump(line) + "\n", 0600);
  }
  l.all.push(std::move(line));
}

std::vector<nlohmann::json> KitCallLog::calls(const std::string& kit) {
  Log& l = log();
  std::vector<nlohmann::json> all;
  {
    std::lock_guard<std::mutex> lock(l.mutex);
    all = l.all.snapshot();
  }
  if (kit.empty()) return all;
  std::vector<nlohmann::json> out;
  for (auto& line : all) {
    if (line["kit"] == kit) out.push_back(std::move(line));
  }
  if (out.size() > kRecordLimit) out.erase(out.begin(), out.end() - kRecordLimit);
  return out;
}

std::vector<std::string> KitCallLog::callNames(const std::string& kit) {
  std::vector<std::string> out;
  for (const auto& line : calls(kit)) out.push_back(line["call"].get<std::string>());
  return out;
}

void KitCallLog::reset() {
  Log& l = log();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.all.clear();
}

}  // namespace VeskPlatform
