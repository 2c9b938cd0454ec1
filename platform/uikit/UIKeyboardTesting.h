#pragma once

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// For tests: puts the keyboard back as at process start.
struct VESKPLATFORM_EXPORT UIKeyboardTesting {
  // Down, without posting a notification.
  static void reset();
};

}  // namespace VeskPlatform
