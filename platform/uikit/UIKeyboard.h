#pragma once

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/foundation/NotificationCenter.h"
#include "VeskPlatform/uikit/UIGeometry.h"

namespace VeskPlatform {

// The on-screen keyboard, headless: it rises when a text input becomes the first responder and
// goes when the input resigns. Each change posts its notification on the default centre with the
// keyboard's end frame in the user info ("frameEnd": {"x", "y", "width", "height"}) and the
// "duration" of its animation. Main thread only.
class VESKPLATFORM_EXPORT UIKeyboard {
 public:
  static constexpr const char* willShowNotification = "UIKeyboardWillShowNotification";
  static constexpr const char* willHideNotification = "UIKeyboardWillHideNotification";
  static constexpr double kHeight = 260;
  static constexpr double kAnimationDuration = 0.25;

  static void show();  // posts will-show when the keyboard was down
  static void hide();  // posts will-hide when the keyboard was up
  static bool isVisible();
  // The keyboard's frame at the end of the change a notification reports (a zero rect when the
  // notification holds none).
  static CGRect frameEnd(const Notification& notification);
};

}  // namespace VeskPlatform
