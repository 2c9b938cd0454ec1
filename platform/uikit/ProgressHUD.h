#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/foundation/RecentItems.h"

namespace VeskPlatform {

// The headless progress and status overlay: one process-wide panel that shows a spinner or an info
// text. A newer show, info or dismiss replaces whatever is up. An info panel hides itself after its
// display time (at least the minimum dismiss time, longer for long texts), timed on the main queue.
//
// Main thread only. A call from any other thread is counted in misuseCount() and still carried out
// (under the lock, so the host can look at it), so a host can stop on it instead of the process
// racing.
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

  // How many of the latest operations history() keeps.
  static constexpr std::size_t kHistoryLimit = 256;

  // One call as it was made, in order.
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
    std::string text;    // showInfo
    MaskType mask;       // the default mask at the time of the call
    double seconds = 0;  // showInfo: the display time; setMinimumDismissTimeInterval: the value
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
  std::vector<Operation> history() const;  // the latest kHistoryLimit, oldest first
  std::size_t misuseCount() const;
  // Back to the initial look with no history (a host that restarts the overlay).
  void reset();

  // How long an info text stays up with the given minimum.
  static double displayDuration(const std::string& status, double minimum);

 private:
  ProgressHUD() = default;
  void checkThread();
  void record(Operation::Kind kind, std::string text = {}, double seconds = 0);

  mutable std::mutex mutex_;
  State state_;
  RecentItems<Operation> history_{kHistoryLimit};
  std::size_t misuse_ = 0;
  std::uint64_t generation_ = 0;  // bumped by every change of content; stale auto-dismisses skip
};

}  // namespace VeskPlatform
