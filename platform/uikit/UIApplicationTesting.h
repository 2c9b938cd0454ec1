#pragma once

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// For tests: puts the application back as at process start.
struct VESKPLATFORM_EXPORT UIApplicationTesting {
  // Forgets the registered schemes and the opened addresses.
  static void reset();
};

}  // namespace VeskPlatform
