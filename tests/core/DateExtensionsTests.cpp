/*
 * Checks two conversions of a time point that treat fractions differently: 1.5 ms becomes 2 as a
 * millisecond count but .001 in ISO 8601 text. The time zone belongs to the whole process, so each
 * text test sets its own before converting.
 */
#include <stdlib.h>
#include <time.h>

#include <chrono>

#include <gtest/gtest.h>

#include "VeskAPI/DateExtensions.h"

using namespace VeskAPI;
using std::chrono::microseconds;
using std::chrono::nanoseconds;
using std::chrono::system_clock;

namespace {
system_clock::time_point epochPlus(nanoseconds offset) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(offset));
}
}  // namespace

TEST(DateExtensions, ToMillisecondsRoundsHalvesAwayFromZero) {
  const std::vector<std::pair<nanoseconds, std::int64_t>> cases = {
      {microseconds(1500), 2},
      {microseconds(1400), 1},
      {nanoseconds(1499999), 1},
      {microseconds(-1500), -2},
      {microseconds(-1400), -1},
      {nanoseconds(0), 0},
      {std::chrono::milliseconds(1709251509042), 1709251509042}};
  for (const auto& [offset, expected] : cases) {
    EXPECT_EQ(toMilliseconds(epochPlus(offset)), expected) << offset.count() << " ns";
  }
}

TEST(DateExtensions, ToISO8601WritesLocalTimeWithItsOffset) {
  // POSIX zone strings count westward, so "UTC-8" lies eight hours east and prints as +0800; tzset
  // makes the change take effect.
  setenv("TZ", "UTC-8", 1);
  tzset();
  // One millisecond before the epoch must borrow from the previous second, giving 59.999 and not a
  // negative fraction.
  const std::vector<std::pair<nanoseconds, std::string>> cases = {
      {std::chrono::milliseconds(1709251509042), "2024-03-01T08:05:09.042+0800"},
      {microseconds(1500), "1970-01-01T08:00:00.001+0800"},
      {microseconds(999900), "1970-01-01T08:00:00.999+0800"},  // milliseconds are cut, not rounded
      {std::chrono::milliseconds(-1), "1970-01-01T07:59:59.999+0800"},
  };
  for (const auto& [offset, expected] : cases) EXPECT_EQ(toISO8601(epochPlus(offset)), expected);
}

TEST(DateExtensions, ToISO8601WritesNegativeOffsets) {
  setenv("TZ", "XXX+3:30", 1);
  tzset();
  EXPECT_EQ(toISO8601(epochPlus(std::chrono::milliseconds(1709251509042))),
            "2024-02-29T20:35:09.042-0330");
}
