#pragma once

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform::UIWindowTesting {

// For tests: no key window, as in a process whose host has not made one yet.
VESKPLATFORM_EXPORT void resetKeyWindow();

}  // namespace VeskPlatform::UIWindowTesting
