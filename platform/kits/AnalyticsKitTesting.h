#pragma once

#include <cstddef>

#include "platform/kits/VeskKitsExport.h"

namespace VeskPlatform {

// For tests of the process's end.
struct VESKKITS_EXPORT AnalyticsKitTesting {
  // How many threads wait in AnalyticsInstance::track() for the process to go: those that tracked
  // after the kit's files were closed at exit.
  static std::size_t threadsWaitingForTheEnd();
};

}  // namespace VeskPlatform
