#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

class UIView;

// The attributes a layout constraint can fix. Leading and trailing are left and right (the
// pages are laid out left to right).
enum class LayoutAttribute { left, right, top, bottom, leading, trailing, width, height, centerX, centerY };

VESKPLATFORM_EXPORT const char* layoutAttributeName(LayoutAttribute attribute);

// One attribute of one view, for the right-hand side of a constraint. Held weakly: a constraint
// to a view that is gone cannot be resolved (it is logged and skipped).
struct VESKPLATFORM_EXPORT LayoutAnchor {
  std::weak_ptr<UIView> view;
  LayoutAttribute attribute = LayoutAttribute::left;
  bool toSuperview = false;  // the constrained view's superview at layout time, whichever it is
};

// first.attribute = second * multiplier + constant, or first.attribute = constant without a
// second item (sizes only). The first item is the view that owns the constraint.
struct VESKPLATFORM_EXPORT LayoutConstraint {
  LayoutAttribute attribute = LayoutAttribute::left;
  std::optional<LayoutAnchor> second;
  double multiplier = 1;
  double constant = 0;
};

// The builder passed to UIView::makeConstraints / remakeConstraints / updateConstraints. Each
// call names one or more attributes of the view and returns a draft that is finished with an
// equalTo... and optional offset/inset/multipliedBy:
//
//   label->makeConstraints([&](ConstraintMaker& make) {
//     make.top().equalToSuperview().offset(20);
//     make.centerX().equalToSuperview();
//     make.size(200, 30);
//     make.left().equalTo(icon->anchor(LayoutAttribute::right)).offset(8);
//     make.attributes({LayoutAttribute::left, LayoutAttribute::bottom}).equalToSuperview();
//   });
//
// Offsets are added as given (right().equalToSuperview().offset(-10) is 10 points inside the right
// edge); inset(n) is the inward offset: + for left/top/leading, - for right/bottom/trailing.
class VESKPLATFORM_EXPORT ConstraintMaker {
 public:
  class Draft {
   public:
    // Each attribute of the draft equals the same attribute of `view` (or of the superview).
    Draft& equalTo(const std::shared_ptr<UIView>& view);
    Draft& equalToSuperview();
    // Each attribute of the draft equals this anchor.
    Draft& equalTo(const LayoutAnchor& anchor);
    // A fixed value (width and height only; on a position it is taken relative to the superview).
    Draft& equalTo(double constant);
    Draft& offset(double value);
    Draft& inset(double value);
    Draft& multipliedBy(double value);

   private:
    friend class ConstraintMaker;
    std::vector<LayoutAttribute> attributes_;
    std::optional<LayoutAnchor> target_;  // with attribute ignored when sameAttribute_
    bool sameAttribute_ = false;
    bool fixed_ = false;
    double fixedValue_ = 0;
    double multiplier_ = 1;
    double offset_ = 0;
    std::optional<double> inset_;
  };

  Draft& left() { return attributes({LayoutAttribute::left}); }
  Draft& right() { return attributes({LayoutAttribute::right}); }
  Draft& top() { return attributes({LayoutAttribute::top}); }
  Draft& bottom() { return attributes({LayoutAttribute::bottom}); }
  Draft& leading() { return attributes({LayoutAttribute::leading}); }
  Draft& trailing() { return attributes({LayoutAttribute::trailing}); }
  Draft& width() { return attributes({LayoutAttribute::width}); }
  Draft& height() { return attributes({LayoutAttribute::height}); }
  Draft& centerX() { return attributes({LayoutAttribute::centerX}); }
  Draft& centerY() { return attributes({LayoutAttribute::centerY}); }
  Draft& center() { return attributes({LayoutAttribute::centerX, LayoutAttribute::centerY}); }
  Draft& edges() {
    return attributes({LayoutAttribute::top, LayoutAttribute::left, LayoutAttribute::bottom,
                       LayoutAttribute::right});
  }
  Draft& attributes(std::vector<LayoutAttribute> list);
  Draft& size() { return attributes({LayoutAttribute::width, LayoutAttribute::height}); }
  // Fixed width and height.
  void size(double width, double height);

  // The constraints the drafts describe, in the order they were written.
  std::vector<LayoutConstraint> constraints() const;

 private:
  std::vector<std::unique_ptr<Draft>> drafts_;
};

}  // namespace VeskPlatform
