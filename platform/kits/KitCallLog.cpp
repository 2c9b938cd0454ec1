#include "platform/kits/KitCallLog.h"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/JSONText.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/RecentItems.h"

namespace VeskPlatform {

namespace {
struct Log {
  std::mutex mutex;
  RecentItems<nlohmann::json> all{KitCallLog::kRecordLimit * 16};
};
Log& log() {
  static NeverDestroyed<Log> instance;  // kits are called while the process exits too
  return *instance;
}
}  // namespace

namespace {
struct CivilDate {
  long long year;
  unsigned month;  // 1-12
  unsigned day;    // 1-31
};
// The date of a day counted from 1970-01-01 in the Gregorian calendar, by arithmetic alone. The C
// library's conversion takes a process-wide lock: a child forked while another thread converted a
// time would wait on it for ever at its first event.
CivilDate civilFromDays(long long days) {
  days += 719468;  // counted from 0000-03-01: a year then ends with its leap day
  const long long era = (days >= 0 ? days : days - 146096) / 146097;  // 400 years each
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthFromMarch = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  const unsigned month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  return {static_cast<long long>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}
}  // namespace

std::string utcTimestamp() {
  const auto wall = Clock::current()->wallNow();
  constexpr long long kMillisecondsADay = 86400000;
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  long long days = ms / kMillisecondsADay;
  long long inDay = ms % kMillisecondsADay;
  if (inDay < 0) {
    inDay += kMillisecondsADay;
    --days;
  }
  const CivilDate date = civilFromDays(days);
  const long long seconds = inDay / 1000;
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", date.year,
                date.month, date.day, seconds / 3600, seconds / 60 % 60, seconds % 60,
                inDay % 1000);
  return text;
}

namespace {

constexpr const char* kMasked = "<set>";

// "a=1&b&c=" with every value (and every item without a name) masked: "a=<set>&<set>&c=".
std::string maskedItems(const std::string& items) {
  std::string out;
  std::size_t at = 0;
  while (at <= items.size()) {
    std::size_t end = items.find('&', at);
    if (end == std::string::npos) end = items.size();
    const std::string item = items.substr(at, end - at);
    const std::size_t equals = item.find('=');
    if (equals != std::string::npos) {
      out += item.substr(0, equals + 1);
      if (equals + 1 < item.size()) out += kMasked;
    } else if (!item.empty()) {
      out += kMasked;
    }
    if (end < items.size()) out += '&';
    at = end + 1;
  }
  return out;
}

}  // namespace

std::string KitCallLog::maskedUrl(const std::string& address) {
  std::string rest = address;
  std::string fragment;
  if (const auto hash = rest.find('#'); hash != std::string::npos) {
    fragment = "#" + maskedItems(rest.substr(hash + 1));
    rest.erase(hash);
  }
  std::string query;
  if (const auto mark = rest.find('?'); mark != std::string::npos) {
    query = "?" + maskedItems(rest.substr(mark + 1));
    rest.erase(mark);
  }
  // A user name and password before the host: "scheme://user:password@host".
  if (const auto slashes = rest.find("://"); slashes != std::string::npos) {
    const std::size_t authority = slashes + 3;
    const std::size_t end = rest.find('/', authority);
    const std::size_t at = rest.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && at >= authority && (end == std::string::npos || at < end)) {
      rest.replace(authority, at - authority, kMasked);
    }
  }
  return rest + query + fragment;
}

nlohmann::json KitCallLog::maskedUrls(const nlohmann::json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    return text.find("://") != std::string::npos ? nlohmann::json(maskedUrl(text)) : value;
  }
  if (value.is_object() || value.is_array()) {
    nlohmann::json out = value;
    for (auto& item : out) item = maskedUrls(item);
    return out;
  }
  return value;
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
