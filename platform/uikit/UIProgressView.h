#pragma once

#include <string>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/uikit/UIView.h"

namespace VeskPlatform {

// A bar filled from the left in proportion to its progress (0 to 1, clamped). Snapshots show it
// as the track with one child, the filled part. Main thread only.
class VESKPLATFORM_EXPORT UIProgressView : public UIView {
 public:
  using UIView::UIView;
  std::string typeName() const override { return "UIProgressView"; }

  double progress() const { return progress_; }
  void setProgress(double progress, bool animated = false);
  UIColor progressTintColor{0.0, 0.48, 1.0, 1.0};
  UIColor trackTintColor{0.9, 0.9, 0.9, 1.0};

  std::optional<CGSize> intrinsicContentSize() const override { return CGSize{-1, 2}; }

 protected:
  void fillSnapshot(ViewSnapshot& node) const override;

 private:
  double progress_ = 0;
};

}  // namespace VeskPlatform
