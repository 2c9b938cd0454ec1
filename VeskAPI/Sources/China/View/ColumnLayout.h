#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/UIView.h"

namespace VeskAPI {

// One control of a card's column: it spans the column's view, its top `gap` below `below`, and
// is `height` high.
struct ColumnRow {
  std::shared_ptr<VeskPlatform::UIView> view;
  VeskPlatform::LayoutAnchor below;
  double gap;
  double height;
};

// Puts the rows into `column` (those not in it yet) and replaces their constraints by the rows'
// places. Main thread only.
void layoutColumn(VeskPlatform::UIView& column, const std::vector<ColumnRow>& rows);

}  // namespace VeskAPI
