#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/ManualClock.h"

using namespace VeskPlatform;

namespace {

// A clock of a host's own that is neither the system clock nor a manual one.
class FixedClock final : public Clock {
 public:
  FixedClock(TimePoint now, WallTime wall) : now_(now), wall_(wall) {}
  TimePoint now() const override { return now_; }
  WallTime wallNow() const override { return wall_; }

 private:
  TimePoint now_;
  WallTime wall_;
};

}  // namespace

// The readings that skip the clock object give what the clock in use gives, whichever clock was
// installed last: a stale choice between the system clock and the installed one shows here.
TEST(Clock, ReadingsOfTheClockInUseFollowEachInstalledClock) {
  const auto wall = std::chrono::system_clock::from_time_t(1709251509);
  const auto steady = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  auto manual = std::make_shared<ManualClock>(wall);
  struct Case {
    std::string name;
    std::shared_ptr<Clock> clock;  // installed; nullptr puts the system clock back
    bool system;                   // whether the readings are the system's
  };
  const Case cases[] = {
      {"manual", manual, false},
      {"system again", nullptr, true},
      {"host's own", std::make_shared<FixedClock>(steady, wall + std::chrono::hours(2)), false},
      {"system given", std::make_shared<SystemClock>(), true},
      {"manual again", manual, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clock::setCurrent(c.clock);
    if (c.system) {
      // The monotonic reading lies between two of the system's; the wall reading is the
      // system's day, years away from the other clocks' dates.
      const auto before = std::chrono::steady_clock::now();
      const auto now = Clock::currentNow();
      EXPECT_LE(before, now);
      EXPECT_LE(now, std::chrono::steady_clock::now());
      const auto apart = Clock::currentWallNow() - std::chrono::system_clock::now();
      EXPECT_LT(std::chrono::abs(apart), std::chrono::hours(24));
    } else {
      EXPECT_EQ(Clock::currentNow(), c.clock->now());
      EXPECT_EQ(Clock::currentWallNow(), c.clock->wallNow());
    }
  }
  // A manual clock moved on is read as it is now, not as it was when installed.
  manual->advance(std::chrono::seconds(3));
  EXPECT_EQ(Clock::currentWallNow(), wall + std::chrono::seconds(3));
  Clock::setCurrent(nullptr);
}
