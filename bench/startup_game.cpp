// The game's side of init_bench: a process linked as a game is (the shared core and platform
// libraries, symbols bound lazily on their first call, nothing of OpenSSL or libcurl set up
// beforehand) makes one first call of sdkInitialize and reports what the call cost its thread.
//
//   startup_game <app root> <app bundle> <fd>
//
// writes to <fd> two 64-bit integers: the nanoseconds from the call to onInitNotifierSuccess
// (-1 when no success came) and the user-space instructions of the calling thread over the same
// span (-1 where the kernel does not count them), then leaves without tearing anything down.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "PairedTiming.h"
#include "VeskAPI/DaduDID.h"
#include "VeskAPI/DaduDIDCallBackDelegate.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/logging/OSLog.h"

namespace {

using Clock = std::chrono::steady_clock;

// Notes when the success arrives and stops the instruction count there.
class TimingDelegate : public VeskAPI::DaduDIDCallBackDelegate {
 public:
  explicit TimingDelegate(VeskBench::InstructionCounter& counter) : counter_(counter) {}
  Clock::time_point succeededAt{};
  std::int64_t instructions = -1;
  void onInitNotifierSuccess() override {
    instructions = counter_.stop();
    succeededAt = Clock::now();
  }
  void onInitNotifierFailureWithResult(const std::string&) override {}
  void onAccountLoginSuccess() override {}
  void onAccountLoginCancel() override {}
  void onAccountLoginFailureWithResult(const std::string&) override {}
  void onAccountBindSuccess() override {}
  void onAccountBindCancel() override {}
  void onAccountBindFailureWithResult(const std::string&) override {}
  void onAccountLogoutSuccess() override {}
  void onAccountLogoutCancel() override {}
  void onAccountLogoutFailureWithResult(const std::string&) override {}
  void onAccountDeleteSuccess() override {}
  void onAccountDeleteFailureWithResult(const std::string&) override {}
  void onSocialShareSuccess() override {}
  void onSocialShareCancel() override {}
  void onSocialShareFailureWithResult(const std::string&) override {}
  void onAccountKickedOutWithResult(bool) override {}
  void onPaySuccessWithResult(const std::string&) override {}
  void onPayFailureWithResult(const std::string&) override {}
  void onPayCancelWithResult(const std::string&) override {}

 private:
  VeskBench::InstructionCounter& counter_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int fd = std::atoi(argv[3]);
  VeskPlatform::AppContainer::setRoot(argv[1]);
  VeskPlatform::Bundle::setMainBundlePath(argv[2]);
  VeskPlatform::OSLog::setOutputDescriptor(::open("/dev/null", O_WRONLY | O_CLOEXEC));

  VeskBench::InstructionCounter counter;
  auto delegate = std::make_shared<TimingDelegate>(counter);
  const auto start = Clock::now();
  counter.start();
  VeskAPI::DaduDID::shared().sdkInitialize(delegate);
  std::int64_t result[2] = {-1, -1};
  if (delegate->succeededAt != Clock::time_point{}) {
    result[0] =
        std::chrono::duration_cast<std::chrono::nanoseconds>(delegate->succeededAt - start).count();
    result[1] = delegate->instructions;
  }
  (void)!::write(fd, result, sizeof result);
  ::_exit(0);  // leave without tearing down the SDK's threads
}
