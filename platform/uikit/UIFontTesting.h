#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform::UIFontTesting {

// For tests: `ending` runs on the text measure's warm-up thread as that thread's last work, after
// the faces are loaded and the warm-up's future is ready. Set before the warm-up starts.
VESKPLATFORM_EXPORT void setWarmUpThreadEnding(std::function<void()> ending);

// For tests: `inside` runs on the measuring thread within each call the text measure makes into the
// text library, after the call's own work and before the measure looks for the threads that the
// call started. A thread that `inside` starts itself is started by the measuring thread during the
// call, as the library's own threads are; one that another thread starts meanwhile is not the
// library's. Empty: nothing runs. Any thread.
VESKPLATFORM_EXPORT void setInsideTextLibraryCall(std::function<void()> inside);

// What the text measure's fork handler did at the last fork of this process.
struct ForkWait {
  std::vector<int> waitedFor;  // the ids of the text library's threads it found at work
  bool boundRanOut = false;    // it stopped waiting for them at its bound
};
VESKPLATFORM_EXPORT ForkWait lastForkWait();

// For tests: `listing` is given each read of the process's thread ids (the measure reads them
// before and after each call into the text library, to find the threads the call started) and
// returns what the measure takes from that read, as when a read of /proc leaves a live thread out.
// Empty: the reads as they are. Any thread.
VESKPLATFORM_EXPORT void setThreadListing(std::function<std::vector<int>(std::vector<int>)> listing);

// For tests: the fork handler's bound (kForkWaitBound of UIFont.cpp, 2 s, unless set).
VESKPLATFORM_EXPORT void setForkWaitBound(std::chrono::milliseconds bound);

}  // namespace VeskPlatform::UIFontTesting
