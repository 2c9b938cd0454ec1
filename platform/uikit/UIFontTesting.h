#pragma once

#include <functional>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform::UIFontTesting {

// For tests: `ending` runs on the text measure's warm-up thread as that thread's last work, after
// the faces are loaded and the warm-up's future is ready. Set before the warm-up starts.
VESKPLATFORM_EXPORT void setWarmUpThreadEnding(std::function<void()> ending);

}  // namespace VeskPlatform::UIFontTesting
