#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "davar/DavarTestSupport.h"
#include "platform/foundation/MainQueue.h"
#include "support/ReportingEmulator.h"

namespace DavarTesting {

// The emulator fixture with its manual clock moved in steps that the client's threads keep up
// with (see SteppedClock): the main queue's due work runs after each step.
class SteppedReportingEmulatorTest : public VeskTesting::ReportingEmulatorTest {
 protected:
  void SetUp() override {
    ReportingEmulatorTest::SetUp();
    clock = SteppedClock::install(app->clock());
  }
  // Waits until the client's collector and sender threads wait on the clock.
  void waitForClientThreads() { clock->waitForSleepers(2); }
  // Steps the clock by `step` until `done`, for at most `within` of clock time.
  bool advanceUntil(const std::function<bool()>& done,
                    std::chrono::milliseconds step = std::chrono::seconds(1),
                    std::chrono::milliseconds within = std::chrono::minutes(10)) {
    for (auto moved = std::chrono::milliseconds(0); moved < within; moved += step) {
      if (done()) return true;
      tick(step);
    }
    return done();
  }
  void tick(std::chrono::milliseconds step = std::chrono::seconds(1)) {
    clock->step(step);
    VeskPlatform::MainQueue::shared().drain();
  }

  std::shared_ptr<SteppedClock> clock;
};

}  // namespace DavarTesting
