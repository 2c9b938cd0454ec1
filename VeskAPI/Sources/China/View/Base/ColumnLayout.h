#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/UIView.h"

namespace VeskAPI {

// One row of a column of controls: the view, its distance to what is above it, and its height
// (0: the height its content gives it).
struct ColumnRow {
  std::shared_ptr<VeskPlatform::UIView> view;
  double gap = 0;
  double height = 0;
};

// The superview's top edge, as the anchor of a column that starts at the top of its view.
VeskPlatform::LayoutAnchor superviewTop();

// Adds `rows` to `superview` in their order and lays them out one under the other, each spanning
// the superview's full width: the first `gap` below `top`, every next one `gap` below the bottom
// of the row before. Main thread only.
void addColumn(VeskPlatform::UIView& superview, const VeskPlatform::LayoutAnchor& top,
               const std::vector<ColumnRow>& rows);

}  // namespace VeskAPI
