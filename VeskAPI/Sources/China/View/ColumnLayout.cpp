/*
 * Stacks views in two passes: first each one gets the column as its superview, then each is
 * pinned, since a row may hang from any other row in the list.
 */
#include "China/View/ColumnLayout.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;
using VeskPlatform::LayoutAttribute;

void layoutColumn(VeskPlatform::UIView& column, const std::vector<ColumnRow>& rows) {
  for (const auto& row : rows) {
    if (row.view->superview() != &column) column.addSubview(row.view);
  }
  for (const auto& row : rows) {
    // Remaking drops the view's earlier constraints, so a row that was already placed can move.
    row.view->remakeConstraints([&](ConstraintMaker& make) {
      make.attributes({LayoutAttribute::left, LayoutAttribute::right}).equalToSuperview();
      make.top().equalTo(row.below).offset(row.gap);
      make.height().equalTo(row.height);
    });
  }
}

}  // namespace VeskAPI
