#pragma once

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// For tests: puts the screen back as at process start.
struct VESKPLATFORM_EXPORT UIScreenTesting {
  // The default size (844 x 390) and a 0-point status bar.
  static void reset();
};

}  // namespace VeskPlatform
