// The game's side of init_bench: a process linked as a game is (the shared core and platform
// libraries, symbols bound lazily on their first call, nothing of OpenSSL or libcurl set up
// beforehand) makes one first call of sdkInitialize on its main thread, then runs the main queue
// once, as the game's next frame would.
//
//   startup_game <app root> <app bundle> <fd>
//
// writes to <fd> three 64-bit integers: the nanoseconds the call took, its slice of the main
// thread (-1 when onInitNotifierSuccess did not come within it); the user-space instructions of
// the calling thread over the call (-1 where the kernel does not count them); and the nanoseconds
// of the longest task of the next pass of the main queue, where start-up work left for later
// runs. Then it leaves without tearing anything down.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "PairedTiming.h"
#include "VeskAPI/DaduDID.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/logging/OSLog.h"
#include "support/NullDelegate.h"

namespace {

using Clock = std::chrono::steady_clock;

// Notes whether the success arrived.
class TimingDelegate : public VeskTesting::NullDelegate {
 public:
  bool succeeded = false;
  void onInitNotifierSuccess() override { succeeded = true; }
};

// The longest main-queue task run so far (written on the main thread only).
std::int64_t gLongestTaskNs = 0;
void noteTask(VeskPlatform::Duration ran) {
  if (ran.count() > gLongestTaskNs) gLongestTaskNs = ran.count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int fd = std::atoi(argv[3]);
  VeskPlatform::AppContainer::setRoot(argv[1]);
  VeskPlatform::Bundle::setMainBundlePath(argv[2]);
  VeskPlatform::OSLog::setOutputDescriptor(::open("/dev/null", O_WRONLY | O_CLOEXEC));

  VeskPlatform::MainQueue::setTaskObserver(&noteTask);

  VeskBench::InstructionCounter counter;
  auto delegate = std::make_shared<TimingDelegate>();
  const auto start = Clock::now();
  counter.start();
  VeskAPI::DaduDID::shared().sdkInitialize(delegate);
  const std::int64_t instructions = counter.stop();
  const auto returned = Clock::now();
  std::int64_t result[3] = {-1, -1, -1};
  if (delegate->succeeded) {
    result[0] = std::chrono::duration_cast<std::chrono::nanoseconds>(returned - start).count();
    result[1] = instructions;
  }
  // What the start-up left to the main queue, run to the end: the longest task is among it.
  VeskPlatform::MainQueue::shared().drain();
  result[2] = gLongestTaskNs;
  (void)!::write(fd, result, sizeof result);
  ::_exit(0);  // leave without tearing down the SDK's threads
}
