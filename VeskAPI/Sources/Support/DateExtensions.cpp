#include "VeskAPI/DateExtensions.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "Support/DateText.h"

namespace VeskAPI {

std::int64_t toMilliseconds(std::chrono::system_clock::time_point date) {
  const std::int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
  std::int64_t ms = ns / 1000000;
  const std::int64_t rest = ns % 1000000;
  if (rest >= 500000) ++ms;
  if (rest <= -500000) --ms;
  return ms;
}

namespace {

// The time zone is the process's local zone as the C library knows it (read again after each
// tzset). Each thread keeps the text of the last second it formatted, so consecutive log lines only
// add the milliseconds; the text is made anew when the second or the zone the C library last set
// changes.
struct ZoneFacts {
  long offset = 0;
  int daylight = 0;
  const char* names[2] = {nullptr, nullptr};
  bool operator==(const ZoneFacts& other) const {
    return offset == other.offset && daylight == other.daylight && names[0] == other.names[0] &&
           names[1] == other.names[1];
  }
};

ZoneFacts currentZone() {
  ZoneFacts facts;
  facts.offset = ::timezone;
  facts.daylight = ::daylight;
  facts.names[0] = ::tzname[0];
  facts.names[1] = ::tzname[1];
  return facts;
}

struct SecondText {
  bool valid = false;
  std::int64_t second = 0;
  ZoneFacts zoneFacts;
  char seconds[80] = {};  // "yyyy-MM-ddTHH:mm:ss"
  char zone[16] = {};     // "+0800"
};

void formatSecond(std::int64_t second, SecondText& out) {
  const time_t t = static_cast<time_t>(second);
  struct tm local {};
  if (!localtime_r(&t, &local)) {
    gmtime_r(&t, &local);
    local.tm_gmtoff = 0;
  }
  std::snprintf(out.seconds, sizeof out.seconds, "%04d-%02d-%02dT%02d:%02d:%02d",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec);
  const long offset = local.tm_gmtoff;
  const long minutes = std::labs(offset) / 60;
  std::snprintf(out.zone, sizeof out.zone, "%c%02ld%02ld", offset < 0 ? '-' : '+',
                (minutes / 60) % 100, minutes % 60);
  out.second = second;
  out.zoneFacts = currentZone();
  out.valid = true;
}

}  // namespace

std::string toISO8601(std::chrono::system_clock::time_point date) {
  std::string text;
  text.reserve(32);
  appendISO8601(text, date);
  return text;
}

void appendISO8601(std::string& out, std::chrono::system_clock::time_point date) {
  const std::int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
  // Floor towards the past so that times before 1970 keep a millisecond field of 0-999.
  std::int64_t second = ms / 1000;
  std::int64_t milli = ms % 1000;
  if (milli < 0) {
    milli += 1000;
    second -= 1;
  }
  thread_local SecondText cache;
  if (!cache.valid || cache.second != second || !(cache.zoneFacts == currentZone())) {
    formatSecond(second, cache);
  }
  const char millis[] = {'.', static_cast<char>('0' + milli / 100),
                         static_cast<char>('0' + milli / 10 % 10),
                         static_cast<char>('0' + milli % 10), '\0'};
  out.append(cache.seconds).append(millis).append(cache.zone);
}

}  // namespace VeskAPI
