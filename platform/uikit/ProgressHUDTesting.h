#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"
#include "platform/uikit/ProgressHUD.h"

namespace VeskPlatform {

// For tests and the demo: what the overlay was asked, in order, and how often from a thread other
// than the main one.
struct VESKPLATFORM_EXPORT ProgressHUDTesting {
  // How many of the latest operations history() keeps.
  static constexpr std::size_t kHistoryLimit = 256;

  // One call as it was made.
  struct Operation {
    enum class Kind {
      setDefaultStyle,
      setDefaultMaskType,
      setCornerRadius,
      setImageViewSize,
      setMinimumDismissTimeInterval,
      show,
      showInfo,
      dismiss,
      autoDismiss,  // an info panel's display time ran out
    };
    Kind kind;
    std::string text;            // showInfo
    ProgressHUD::MaskType mask;  // the default mask at the time of the call
    double seconds = 0;  // showInfo: the display time; setMinimumDismissTimeInterval: the value
  };

  static std::vector<Operation> history();  // the latest kHistoryLimit, oldest first
  static std::size_t misuseCount();         // calls made off the main thread
  // The overlay back to its initial look, with no history and no misuse counted.
  static void reset();
};

}  // namespace VeskPlatform
