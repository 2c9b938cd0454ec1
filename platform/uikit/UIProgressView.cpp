#include "platform/uikit/UIProgressView.h"

#include <algorithm>
#include <cmath>

#include "platform/uikit/SnapshotColour.h"

namespace VeskPlatform {

void UIProgressView::setProgress(double progress, bool animated) {
  progress_ = std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
}

void UIProgressView::fillSnapshot(ViewSnapshot& node) const {
  UIView::fillSnapshot(node);
  node.backgroundColor = snapshotColour(trackTintColor);
  ViewSnapshot bar;
  bar.kind = "UIProgressView.bar";
  bar.backgroundColor = snapshotColour(progressTintColor);
  // Placed by UIView::snapshot relative to this node: frames are fixed up there.
  bar.frame = {0, 0, frame().width * progress_, frame().height};
  node.children.push_back(bar);
}

}  // namespace VeskPlatform
