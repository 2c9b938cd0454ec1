#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// The headless progress and status overlay: one process-wide panel that shows a spinner or an info
// text. A newer show, info or dismiss replaces whatever is up. An info panel hides itself after its
// display time (at least the minimum dismiss time, longer for long texts), timed on the main queue.
//
// Main thread only. A call from another thread is still carried out, under the overlay's lock.
class VESKPLATFORM_EXPORT ProgressHUD {
 public:
  enum class Style { light = 0, dark = 1 };
  enum class MaskType {
    none = 1,
    clear = 2,
    black = 3
  };  // clear/black: the screen takes no touches
  enum class Content { nothing, spinner, info };
  struct Size {
    double width = 0, height = 0;
    bool operator==(const Size& o) const { return width == o.width && height == o.height; }
  };

  // What the panel shows now and the settings in force.
  struct State {
    Content content = Content::nothing;
    std::string status;              // the info text; empty for the spinner
    MaskType mask = MaskType::none;  // the mask of what is shown (the default mask when shown)
    Style style = Style::light;
    MaskType defaultMaskType = MaskType::none;
    double cornerRadius = 14.0;
    Size imageViewSize{28.0, 28.0};
    double minimumDismissTimeInterval = 5.0;
    bool visible() const { return content != Content::nothing; }
  };

  static ProgressHUD& shared();

  void setDefaultStyle(Style style);
  void setDefaultMaskType(MaskType mask);
  void setCornerRadius(double radius);
  void setImageViewSize(Size size);
  void setMinimumDismissTimeInterval(double seconds);

  void show();                               // spinner without text
  void showInfo(const std::string& status);  // info text; the image view size 0 shows no icon
  void dismiss();

  State state() const;

  // How long an info text stays up with the given minimum.
  static double displayDuration(const std::string& status, double minimum);

  // The platform's own sources reach the overlay's state through it.
  struct Access;

 private:
  friend struct Access;
  ProgressHUD() = default;

  mutable std::mutex mutex_;
  State state_;
  std::uint64_t generation_ = 0;  // bumped by every change of content; stale auto-dismisses skip
};

}  // namespace VeskPlatform
