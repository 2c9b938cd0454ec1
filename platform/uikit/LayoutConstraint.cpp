/*
 * Turns chained layout calls into a flat list of constraints. Each attributes() call stores a
 * draft, and the equalTo, offset, inset and multipliedBy calls only record values in it.
 * constraints() later expands every finished draft into one constraint per attribute, so the
 * chained calls may come in any order, and a repeated call replaces the earlier value.
 */
#include "platform/uikit/LayoutConstraint.h"

namespace VeskPlatform {

const char* layoutAttributeName(LayoutAttribute attribute) {
  switch (attribute) {
    case LayoutAttribute::left: return "left";
    case LayoutAttribute::right: return "right";
    case LayoutAttribute::top: return "top";
    case LayoutAttribute::bottom: return "bottom";
    case LayoutAttribute::leading: return "leading";
    case LayoutAttribute::trailing: return "trailing";
    case LayoutAttribute::width: return "width";
    case LayoutAttribute::height: return "height";
    case LayoutAttribute::centerX: return "centerX";
    case LayoutAttribute::centerY: return "centerY";
  }
  return "?";
}

ConstraintMaker::Draft& ConstraintMaker::Draft::equalTo(const std::shared_ptr<UIView>& view) {
  // The left attribute is a placeholder: sameAttribute_ makes constraints() put each of the
  // draft's own attributes in its place.
  target_ = LayoutAnchor{view, LayoutAttribute::left, false};
  sameAttribute_ = true;
  fixed_ = false;
  return *this;
}

ConstraintMaker::Draft& ConstraintMaker::Draft::equalToSuperview() {
  target_ = LayoutAnchor{{}, LayoutAttribute::left, true};
  sameAttribute_ = true;
  fixed_ = false;
  return *this;
}

ConstraintMaker::Draft& ConstraintMaker::Draft::equalTo(const LayoutAnchor& anchor) {
  target_ = anchor;
  sameAttribute_ = false;
  fixed_ = false;
  return *this;
}

ConstraintMaker::Draft& ConstraintMaker::Draft::equalTo(double constant) {
  // Dropping the target makes the last equalTo win. sameAttribute_ may keep its old value, since
  // constraints() reads it only when fixed_ is false.
  target_.reset();
  fixed_ = true;
  fixedValue_ = constant;
  return *this;
}

ConstraintMaker::Draft& ConstraintMaker::Draft::offset(double value) {
  offset_ = value;
  return *this;
}

ConstraintMaker::Draft& ConstraintMaker::Draft::inset(double value) {
  inset_ = value;
  return *this;
}

ConstraintMaker::Draft& ConstraintMaker::Draft::multipliedBy(double value) {
  multiplier_ = value;
  return *this;
}

ConstraintMaker::Draft& ConstraintMaker::attributes(std::vector<LayoutAttribute> list) {
  // Drafts live on the heap so that a returned reference stays valid when drafts_ grows.
  drafts_.push_back(std::make_unique<Draft>());
  drafts_.back()->attributes_ = std::move(list);
  return *drafts_.back();
}

void ConstraintMaker::size(double width, double height) {
  attributes({LayoutAttribute::width}).equalTo(width);
  attributes({LayoutAttribute::height}).equalTo(height);
}

namespace {
bool isSize(LayoutAttribute a) { return a == LayoutAttribute::width || a == LayoutAttribute::height; }

// The sign of an inward inset for an attribute (sizes shrink by the inset on both sides).
double insetFactor(LayoutAttribute a) {
  switch (a) {
    case LayoutAttribute::left:
    case LayoutAttribute::top:
    case LayoutAttribute::leading: return 1;
    case LayoutAttribute::right:
    case LayoutAttribute::bottom:
    case LayoutAttribute::trailing: return -1;
    case LayoutAttribute::width:
    case LayoutAttribute::height: return -2;
    // Centres have no inward direction, so an inset leaves them unmoved.
    default: return 0;
  }
}
}  // namespace

std::vector<LayoutConstraint> ConstraintMaker::constraints() const {
  std::vector<LayoutConstraint> out;
  for (const auto& draft : drafts_) {
    if (!draft->fixed_ && !draft->target_) continue;  // never finished with equalTo...
    for (auto attribute : draft->attributes_) {
      LayoutConstraint c;
      c.attribute = attribute;
      c.multiplier = draft->multiplier_;
      // Offset and inset add up: right with inset(10) and offset(-5) gives -15, width with
      // inset(10) alone gives -20.
      c.constant = draft->offset_ + (draft->inset_ ? *draft->inset_ * insetFactor(attribute) : 0);
      if (draft->fixed_) {
        c.constant += draft->fixedValue_;
        // width equalTo(200) stays a plain constant, while left equalTo(12) becomes the
        // superview's left plus 12.
        if (!isSize(attribute)) c.second = LayoutAnchor{{}, attribute, true};
      } else {
        c.second = *draft->target_;
        // Changes the constraint's own copy, so the draft's target serves the next attribute
        // unchanged.
        if (draft->sameAttribute_) c.second->attribute = attribute;
      }
      out.push_back(std::move(c));
    }
  }
  return out;
}

}  // namespace VeskPlatform
