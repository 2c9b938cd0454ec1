/*
 * Turns a list of rows into a chain of constraints, each hanging from the one before, with nothing
 * tied to the superview's bottom.
 */
#include "China/View/Base/ColumnLayout.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;
using VeskPlatform::LayoutAnchor;
using VeskPlatform::LayoutAttribute;

LayoutAnchor superviewTop() {
  LayoutAnchor anchor;
  anchor.attribute = LayoutAttribute::top;
  anchor.toSuperview = true;
  return anchor;
}

void addColumn(VeskPlatform::UIView& superview, const LayoutAnchor& top,
               const std::vector<ColumnRow>& rows) {
  LayoutAnchor above = top;
  for (const auto& row : rows) {
    superview.addSubview(row.view);
    row.view->makeConstraints([&](ConstraintMaker& make) {
      make.attributes({LayoutAttribute::left, LayoutAttribute::right}).equalToSuperview();
      make.top().equalTo(above).offset(row.gap);
      // Without this constraint the view's content decides the height.
      if (row.height > 0) make.height().equalTo(row.height);
    });
    // The next row starts here: two rows with gap 10 and height 35 take 10 to 45 and 55 to 90.
    above = row.view->anchor(LayoutAttribute::bottom);
  }
}

}  // namespace VeskAPI
