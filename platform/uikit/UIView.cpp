/*
 * Keeps the view tree, turns constraints into frames and reads the result back as plain data. Tree
 * edits keep two sides in step: the superview's owning list and the subview's raw back-pointer. A
 * layout pass goes from parent to child: a resolver sets the frames of one view's direct subviews,
 * the view's own layoutSubviews() runs, and then each subview gets its turn. Snapshots walk the
 * same tree later and use the frames as they stand, so layout has to come first.
 */
#include "platform/uikit/UIView.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>

#include "platform/foundation/MainQueue.h"
#include "platform/logging/Logger.h"
#include "platform/uikit/SnapshotLook.h"

namespace VeskPlatform {

namespace {

// The logger is never deleted, so it stays usable while other static objects are destroyed at
// exit.
const Logger& uikitLogger() {
  static const Logger* logger = new Logger("VeskPlatform.UIKit");
  return *logger;
}

// %g drops trailing zeros and keeps six significant digits: 100.0 gives "100" and 12.50 gives
// "12.5".
std::string points(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

}  // namespace

// Subviews held elsewhere may outlive this view, so their back-pointers are cleared here;
// otherwise a later walk up the tree would follow a dangling pointer.
UIView::~UIView() {
  for (auto& view : subviews_) {
    if (view && view->superview_ == this) view->superview_ = nullptr;
  }
}

// Adds the origins of the superviews on the way up, leaving out that of `ancestor` or of the root.
// A view at x 5 in a panel at x 20 of a root at x 7 gives 25. Transforms play no part.
CGRect UIView::frameIn(const UIView* ancestor) const {
  CGRect out = frame_;
  for (const UIView* p = superview_; p && p != ancestor; p = p->superview_) {
    if (p->superview_ == nullptr) break;  // the root's own coordinates start at 0,0
    out.x += p->frame_.x;
    out.y += p->frame_.y;
  }
  return out;
}

// Each view is tested on its own and alphas are not multiplied: a view of alpha 0.1 in a superview
// of alpha 0.1 still counts as visible.
bool UIView::isVisible() const {
  for (const UIView* v = this; v; v = v->superview_) {
    if (v->hidden || v->alpha <= 0.01) return false;
  }
  return true;
}

// Sets only the back-pointer. The caller must put the view into subviews_ right after, or the two
// sides of the tree disagree.
void UIView::adopt(std::shared_ptr<UIView>& view) {
  view->removeFromSuperview();
  view->superview_ = this;
  needsLayout_ = true;
}

void UIView::addSubview(std::shared_ptr<UIView> view) {
  insertSubview(std::move(view), subviews_.size());
}

void UIView::insertSubview(std::shared_ptr<UIView> view, std::size_t index) {
  // Refusing the view itself and any ancestor keeps the tree free of cycles, which would make the
  // walks along superview_ endless and keep the views alive through each other.
  if (!view || view.get() == this || isDescendantOf(view.get())) return;
  auto keep = view;  // removing it from its old superview must not destroy it
  adopt(view);
  // Clamped only after adopt(), which shortens the list when the view was already a subview here.
  // Adding one of three subviews again asks for index 3, finds two left and inserts at 2.
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), std::move(view));
}

void UIView::insertSubviewBelow(std::shared_ptr<UIView> view, const UIView* sibling) {
  if (!view) return;
  auto keep = view;
  // Taken out before the sibling is looked up, so that the index fits the shortened list. Moving a
  // below c in [a, b, c] finds c at 1 in [b, c] and gives [b, a, c]; the old index 2 would put a
  // above c.
  view->removeFromSuperview();
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [sibling](const auto& v) { return v.get() == sibling; });
  insertSubview(std::move(view), static_cast<std::size_t>(it - subviews_.begin()));
}

void UIView::insertSubviewAbove(std::shared_ptr<UIView> view, const UIView* sibling) {
  if (!view) return;
  auto keep = view;
  view->removeFromSuperview();
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [sibling](const auto& v) { return v.get() == sibling; });
  auto index = static_cast<std::size_t>(it - subviews_.begin());
  // An unknown sibling leaves `it` at the end, so the view becomes the frontmost one.
  insertSubview(std::move(view), it == subviews_.end() ? index : index + 1);
}

// Only the drawing order changes: the last entry is the frontmost. The back-pointer and
// needsLayout_ stay as they are, and an unknown view is ignored.
void UIView::bringSubviewToFront(const UIView* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [view](const auto& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  auto keep = *it;
  subviews_.erase(it);
  subviews_.push_back(std::move(keep));
}

void UIView::removeFromSuperview() {
  if (!superview_) return;
  UIView* parent = superview_;
  superview_ = nullptr;
  auto& siblings = parent->subviews_;
  auto it = std::find_if(siblings.begin(), siblings.end(),
                         [this](const auto& v) { return v.get() == this; });
  if (it == siblings.end()) return;
  auto keep = std::move(*it);  // the last owner may be the superview: destroy after the erase
  siblings.erase(it);
  // Goes through `parent` because superview_ is already null. If the superview held the last
  // reference, this view is destroyed when `keep` goes out of scope, so no member may be used
  // after that.
  parent->needsLayout_ = true;
}

bool UIView::isDescendantOf(const UIView* view) const {
  for (const UIView* v = this; v; v = v->superview_) {
    if (v == view) return true;
  }
  return false;
}

// Tags start at 0, so asking for 0 finds the first view whose tag was not set. The result is a
// bare pointer that keeps nothing alive.
UIView* UIView::viewWithTag(std::int64_t wanted) {
  if (tag == wanted) return this;
  for (auto& view : subviews_) {
    if (auto* found = view->viewWithTag(wanted)) return found;
  }
  return nullptr;
}

// For a view that no shared_ptr owns, lock() gives null. The anchor then names no view, and the
// resolver drops a constraint to it with a warning.
LayoutAnchor UIView::anchor(LayoutAttribute attribute) const {
  return LayoutAnchor{std::const_pointer_cast<UIView>(weak_from_this().lock()), attribute, false};
}

void UIView::makeConstraints(const std::function<void(ConstraintMaker&)>& build) {
  ConstraintMaker maker;
  build(maker);
  for (auto& c : maker.constraints()) constraints_.push_back(std::move(c));
  needsLayout_ = true;
}

void UIView::remakeConstraints(const std::function<void(ConstraintMaker&)>& build) {
  constraints_.clear();
  makeConstraints(build);
}

namespace {
// Constant and multiplier are left out, as they are what an update replaces. Comparing with
// owner_before tells whether two weak pointers share an owner without locking them, so it also
// works once the view is gone.
bool sameTarget(const LayoutConstraint& a, const LayoutConstraint& b) {
  if (a.attribute != b.attribute || a.second.has_value() != b.second.has_value()) return false;
  if (!a.second) return true;
  return a.second->toSuperview == b.second->toSuperview &&
         a.second->attribute == b.second->attribute &&
         !a.second->view.owner_before(b.second->view) &&
         !b.second->view.owner_before(a.second->view);
}
}  // namespace

void UIView::updateConstraints(const std::function<void(ConstraintMaker&)>& build) {
  ConstraintMaker maker;
  build(maker);
  for (auto& c : maker.constraints()) {
    auto it = std::find_if(constraints_.begin(), constraints_.end(),
                           [&c](const LayoutConstraint& old) { return sameTarget(old, c); });
    if (it != constraints_.end()) {
      // Changing the old constraint in place avoids a second one that contradicts it: with a width
      // of 100 present, writing a width of 80 leaves one constraint of 80. Constraints the builder
      // does not mention stay.
      it->constant = c.constant;
      it->multiplier = c.multiplier;
    } else {
      constraints_.push_back(std::move(c));
    }
  }
  needsLayout_ = true;
}

// Computes the frames of one view's subviews from their constraints (see UIView). Positions are
// in the parent's coordinates. Each subview has two axes (horizontal: left, right, centre X,
// width; vertical: top, bottom, centre Y, height); a constraint fixes one slot of one axis once its
// other side is known, and the other slots follow from any two (one of them a position).
class LayoutResolver {
 public:
  LayoutResolver(UIView& parent, std::vector<std::string>& warnings)
      : parent_(parent), warnings_(warnings) {}

  // Works in three phases: settle the axes that have no constraints, alternate between applying
  // constraints and making one guess, then fill the gaps and write the frames. Subviews and their
  // constraints must not change meanwhile, since states are matched to them by index.
  void run() {
    const auto& children = parent_.subviews_;
    states_.resize(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
      auto& child = *children[i];
      index_[&child] = i;
      auto& state = states_[i];
      // All constraints are scanned before the loop below, which would otherwise settle an axis
      // from the old frame although a later constraint concerns it.
      for (const auto& c : child.constraints_) state.axes[axisOf(c.attribute)].constrained = true;
      state.pending.assign(child.constraints_.size(), true);
      // An axis without constraints is settled at once: from the frame as set, except that a
      // view under constraints on its other axis takes its intrinsic size there.
      for (int a = 0; a < 2; ++a) {
        if (!state.axes[a].constrained) complete(i, a, !child.constraints_.empty());
      }
    }
    // A guess is made only when no constraint can move on, and content sizes are tried before old
    // frames. The loop ends because each guess fills a size or completes an axis, and neither is
    // ever undone.
    while (true) {
      applyAll();
      if (useOneIntrinsicSize()) continue;
      if (finalizeOneTarget()) continue;
      break;
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
      auto& child = *children[i];
      auto& state = states_[i];
      for (std::size_t k = 0; k < state.pending.size(); ++k) {
        if (state.pending[k]) warn(child, child.constraints_[k], "cannot be resolved");
      }
      // After this both axes have a position and a size, which the dereferences below rely on. An
      // axis with only a width constraint, for example, takes its position from the old frame.
      for (int a = 0; a < 2; ++a) complete(i, a, true);
      if (child.constraints_.empty()) {
        if (child.resizesWithSuperview) child.frame_ = parent_.bounds();
        continue;
      }
      CGRect f{*state.axes[0].slot[kMin], *state.axes[1].slot[kMin], *state.axes[0].slot[kSize],
               *state.axes[1].slot[kSize]};
      // Crossed edges end up here: left at 200 and right at 150 give a width of -50, which becomes
      // 0 with x still 200.
      if (f.width < 0 || f.height < 0) {
        warnings_.push_back(describe(child) + ": negative size " + points(f.width) + "x" + points(f.height) +
                            ", set to 0");
        f.width = std::max(0.0, f.width);
        f.height = std::max(0.0, f.height);
      }
      child.frame_ = f;
    }
  }

 private:
  enum Slot { kMin = 0, kMax = 1, kCenter = 2, kSize = 3 };
  struct Axis {
    // Indexed by Slot; an empty entry means that the value is not known yet.
    std::array<std::optional<double>, 4> slot;
    bool constrained = false;
    // Once true, all four slots are filled and final; later constraints are only compared with
    // them.
    bool complete = false;
  };
  struct State {
    std::array<Axis, 2> axes;
    // Entry k stands for the subview's constraint k and is true until that constraint is applied
    // or dropped.
    std::vector<bool> pending;
  };

  static int axisOf(LayoutAttribute a) {
    switch (a) {
      case LayoutAttribute::top:
      case LayoutAttribute::bottom:
      case LayoutAttribute::centerY:
      case LayoutAttribute::height: return 1;
      default: return 0;
    }
  }
  // Leading and trailing are handled as left and right, whatever the writing direction.
  static Slot slotOf(LayoutAttribute a) {
    switch (a) {
      case LayoutAttribute::left:
      case LayoutAttribute::leading:
      case LayoutAttribute::top: return kMin;
      case LayoutAttribute::right:
      case LayoutAttribute::trailing:
      case LayoutAttribute::bottom: return kMax;
      case LayoutAttribute::centerX:
      case LayoutAttribute::centerY: return kCenter;
      default: return kSize;
    }
  }
  // For x 10 and width 100, left gives 10, right 110, centre X 60 and width 100.
  static double rectValue(const CGRect& r, LayoutAttribute a) {
    const bool vertical = axisOf(a) == 1;
    const double min = vertical ? r.y : r.x, size = vertical ? r.height : r.width;
    switch (slotOf(a)) {
      case kMin: return min;
      case kMax: return min + size;
      case kCenter: return min + size / 2;
      default: return size;
    }
  }

  std::string describe(const UIView& view) const {
    std::string name = view.typeName();
    if (!view.accessibilityIdentifier.empty()) name += "#" + view.accessibilityIdentifier;
    return name;
  }
  void warn(const UIView& view, const LayoutConstraint& c, const std::string& why) {
    warnings_.push_back(describe(view) + "." + layoutAttributeName(c.attribute) + " " + why);
  }

  // The value of `anchor` in the parent's coordinates, when it is known yet.
  std::optional<double> valueOf(const UIView& child, const LayoutAnchor& anchor, bool& broken) {
    // An empty result with `broken` false means "not known yet, ask again"; with `broken` true the
    // caller drops the constraint for good.
    broken = false;
    const UIView* target = nullptr;
    if (anchor.toSuperview) {
      target = &parent_;
    } else {
      auto locked = anchor.view.lock();
      if (!locked) {
        broken = true;
        return std::nullopt;
      }
      target = locked.get();
    }
    if (target == &child) {
      broken = true;  // a view constrained to itself would feed on its own result
      return std::nullopt;
    }
    // Bounds are used rather than the frame because subviews are placed from the parent's own
    // corner: in a parent 320 wide, left is 0 and right is 320 wherever the parent itself sits.
    if (target == &parent_) return rectValue(parent_.bounds(), anchor.attribute);
    auto it = index_.find(target);
    if (it != index_.end()) {
      const auto& axis = states_[it->second].axes[axisOf(anchor.attribute)];
      return axis.slot[slotOf(anchor.attribute)];
    }
    // A view elsewhere in the same tree: its frame as the pass left it (views above and beside
    // this level are laid out already), in this parent's coordinates.
    const UIView* rootOfTarget = target;
    while (rootOfTarget->superview_) rootOfTarget = rootOfTarget->superview_;
    const UIView* rootOfParent = &parent_;
    while (rootOfParent->superview_) rootOfParent = rootOfParent->superview_;
    if (rootOfTarget != rootOfParent) {
      broken = true;
      return std::nullopt;
    }
    CGRect r = target->frameIn(nullptr);
    // Both rectangles are relative to the root, so subtracting the parent's origin converts the
    // target: root x 50 with a parent at root x 20 gives 30. A parent that is the root has nothing
    // to subtract.
    const CGRect p = parent_.superview_ ? parent_.frameIn(nullptr) : CGRect{};
    r.x -= p.x;
    r.y -= p.y;
    return rectValue(r, anchor.attribute);
  }

  // Sets one slot; false (with a warning) when it already holds another value.
  void set(std::size_t i, int a, Slot s, double value, const LayoutConstraint* by) {
    auto& slot = states_[i].axes[a].slot[s];
    if (slot) {
      // The first value wins, and derived values count too: left 16 and right 304 already give a
      // width of 288, so a width of 200 coming later is reported and ignored. The tolerance
      // absorbs rounding.
      if (std::fabs(*slot - value) > 0.001 && by) {
        warn(*parent_.subviews_[i], *by,
             "conflicts with the other constraints (" + points(value) + " against " + points(*slot) +
                 "), ignored");
      }
      return;
    }
    slot = value;
  }

  // Fills what follows from the known slots of an axis.
  void derive(std::size_t i, int a) {
    auto& s = states_[i].axes[a].slot;
    // Any two positions give the size: left 100 and centre 160 make a width of 120, from which the
    // right edge 220 follows below.
    if (!s[kSize]) {
      if (s[kMin] && s[kMax]) s[kSize] = *s[kMax] - *s[kMin];
      else if (s[kMin] && s[kCenter]) s[kSize] = 2 * (*s[kCenter] - *s[kMin]);
      else if (s[kMax] && s[kCenter]) s[kSize] = 2 * (*s[kMax] - *s[kCenter]);
    }
    // One position alone, or a size alone, leaves the axis open for later constraints.
    if (!s[kSize]) return;
    if (!s[kMin]) {
      if (s[kMax]) s[kMin] = *s[kMax] - *s[kSize];
      else if (s[kCenter]) s[kMin] = *s[kCenter] - *s[kSize] / 2;
    }
    if (!s[kMin]) return;
    const double max = *s[kMin] + *s[kSize], center = *s[kMin] + *s[kSize] / 2;
    if (s[kMax] && std::fabs(*s[kMax] - max) > 0.001) {
      warnings_.push_back(describe(*parent_.subviews_[i]) + ": conflicting " +
                          (a == 0 ? "horizontal" : "vertical") + " constraints, the far edge moved");
    }
    if (s[kCenter] && std::fabs(*s[kCenter] - center) > 0.001) {
      warnings_.push_back(describe(*parent_.subviews_[i]) + ": conflicting " +
                          (a == 0 ? "horizontal" : "vertical") + " constraints, the centre moved");
    }
    // The near edge and the size are the pair that counts; the other two slots are rewritten from
    // them so that all four agree.
    s[kMax] = max;
    s[kCenter] = center;
  }

  // Fills the missing slots of an axis from the intrinsic size or the frame as set.
  void complete(std::size_t i, int a, bool useIntrinsic) {
    auto& axis = states_[i].axes[a];
    if (axis.complete) return;
    const auto& child = *parent_.subviews_[i];
    // What the constraints already imply comes first, so that a content size or old frame fills
    // only real gaps.
    derive(i, a);
    auto& s = axis.slot;
    const CGRect f = child.frame_;
    if (!s[kSize]) {
      std::optional<double> intrinsic;
      if (useIntrinsic) {
        if (auto size = child.intrinsicContentSize()) {
          const double v = a == 0 ? size->width : size->height;
          // A negative width or height means that the content asks for nothing on that axis, so
          // the frame is used instead.
          if (v >= 0) intrinsic = v;
        }
      }
      s[kSize] = intrinsic ? *intrinsic : (a == 0 ? f.width : f.height);
      derive(i, a);
    }
    if (!s[kMin]) {
      s[kMin] = a == 0 ? f.x : f.y;
      derive(i, a);
    }
    axis.complete = true;
  }

  // Applies every pending constraint whose other side is known, until none is left to apply.
  void applyAll() {
    bool progress = true;
    // Sweeps again after each success, because a value found for a later subview may be what an
    // earlier one waits for.
    while (progress) {
      progress = false;
      for (std::size_t i = 0; i < states_.size(); ++i) {
        const auto& child = *parent_.subviews_[i];
        auto& state = states_[i];
        for (std::size_t k = 0; k < state.pending.size(); ++k) {
          if (!state.pending[k]) continue;
          const auto& c = child.constraints_[k];
          const int a = axisOf(c.attribute);
          double value = c.constant;
          if (c.second) {
            bool broken = false;
            auto target = valueOf(child, *c.second, broken);
            if (broken) {
              // Cleared so that the warning appears once and finalizeOneTarget() does not wait on
              // this constraint.
              state.pending[k] = false;
              warn(child, c, "refers to a view that is gone or outside the tree, ignored");
              continue;
            }
            if (!target) continue;
            // Half of a width of 320 with a constant of -16 gives 320 * 0.5 - 16 = 144.
            value = *target * c.multiplier + c.constant;
          }
          state.pending[k] = false;
          progress = true;
          // The axis may have been completed to break a wait before this constraint could be
          // applied. Its value then comes too late to move anything, and only a real difference is
          // reported.
          if (state.axes[a].complete) {
            auto& slot = state.axes[a].slot[slotOf(c.attribute)];
            if (slot && std::fabs(*slot - value) > 0.001) {
              warn(child, c, "conflicts with the other constraints, ignored");
            }
            continue;
          }
          set(i, a, slotOf(c.attribute), value, &c);
          // Derived at once, so that the next constraint in this sweep can already use the new
          // edges.
          derive(i, a);
        }
      }
    }
  }

  // A constrained axis with no size takes its intrinsic size: first an axis that has a position
  // and waits for nothing else, then one that has constraints still waiting (a sibling may give
  // it its size first: a label between its parent's edge and a button). One axis per call.
  bool useOneIntrinsicSize() {
    for (int round = 0; round < 2; ++round) {
      for (std::size_t i = 0; i < states_.size(); ++i) {
        for (int a = 0; a < 2; ++a) {
          auto& axis = states_[i].axes[a];
          if (axis.complete || axis.slot[kSize]) continue;
          const bool placed = axis.slot[kMin] || axis.slot[kMax] || axis.slot[kCenter];
          // Take a parent 320 wide, a button 60 wide by content with its right edge at 304, and a
          // label from 16 to 8 before the button. Round 0 skips the waiting label and sizes the
          // button, whose left becomes 244. The label then ends at 236 and is 220 wide, without
          // using its own content size.
          if (round == 0 ? !placed || hasPendingOn(i, a) : !placed && !hasPendingOn(i, a)) continue;
          auto size = parent_.subviews_[i]->intrinsicContentSize();
          const double v = size ? (a == 0 ? size->width : size->height) : -1;
          if (v < 0) continue;
          axis.slot[kSize] = v;
          derive(i, a);
          // Returns after one size so that applyAll() can spread it before another axis falls back
          // on its content.
          return true;
        }
      }
    }
    return false;
  }

  bool hasPendingOn(std::size_t i, int a) const {
    const auto& child = *parent_.subviews_[i];
    for (std::size_t k = 0; k < states_[i].pending.size(); ++k) {
      if (states_[i].pending[k] && axisOf(child.constraints_[k].attribute) == a) return true;
    }
    return false;
  }

  // Breaks a wait (a cycle, or a sibling that cannot resolve): the first sibling axis a pending
  // constraint waits for is completed from what it has and its frame.
  bool finalizeOneTarget() {
    for (std::size_t i = 0; i < states_.size(); ++i) {
      const auto& child = *parent_.subviews_[i];
      for (std::size_t k = 0; k < states_[i].pending.size(); ++k) {
        if (!states_[i].pending[k]) continue;
        const auto& c = child.constraints_[k];
        if (!c.second || c.second->toSuperview) continue;
        auto target = c.second->view.lock();
        // A view that is gone gives null here, which is never in the index, so it is skipped like
        // a view from elsewhere in the tree.
        auto it = index_.find(target.get());
        if (it == index_.end()) continue;
        auto& axis = states_[it->second].axes[axisOf(c.second->attribute)];
        if (axis.complete) continue;
        // If a starts at b's right edge, b starts at a's right edge and neither has a content
        // size, b's axis is completed from its frame. That frees a's constraint; b's own is then
        // only checked against the result.
        complete(it->second, axisOf(c.second->attribute), true);
        return true;
      }
    }
    return false;
  }

  UIView& parent_;
  std::vector<std::string>& warnings_;
  std::vector<State> states_;
  std::map<const UIView*, std::size_t> index_;
};

void UIView::layoutIfNeeded() {
  layoutWarnings_.clear();
  std::function<void(UIView&)> pass = [&](UIView& view) {
    LayoutResolver(view, layoutWarnings_).run();
    view.needsLayout_ = false;
    // Runs after the resolver, so frames set by hand win over constraints, and before the subviews
    // are visited, so that they lay out their own content within the final size.
    view.layoutSubviews();
    // layoutSubviews may add or replace subviews; walk the list as it is now.
    auto children = view.subviews_;
    // The copied list also keeps each subview alive if a layoutSubviews() further down removes it.
    for (auto& child : children) pass(*child);
  };
  pass(*this);
  for (const auto& warning : layoutWarnings_) {
    uikitLogger().log(LogLevel::warning, "Layout: " + warning);
  }
}

bool UIView::endEditing(bool force) {
  // A refusal is remembered but does not stop the walk, so the rest of the subtree is still asked.
  bool allResigned = true;
  if (isFirstResponder() && !resignFocus(force)) allResigned = false;
  // Walks a copy, as giving up the focus may run code that adds or removes subviews.
  for (auto& child : std::vector<std::shared_ptr<UIView>>(subviews_)) {
    if (!child->endEditing(force)) allResigned = false;
  }
  return allResigned;
}

// Frame and alpha are left to snapshot(), since they depend on the ancestors.
void UIView::fillSnapshot(ViewSnapshot& node) const {
  node.kind = typeName();
  node.name = accessibilityIdentifier;
  if (backgroundColor) node.backgroundColor = snapshotColour(*backgroundColor);
  node.cornerRadius = cornerRadius;
  node.borderWidth = borderWidth;
  if (borderColor) node.borderColor = snapshotColour(*borderColor);
}

namespace {
// Maps a view's own coordinates to the snapshot root's: root = offset + scale * local.
struct Mapping {
  // Offset and scale per axis; the defaults map a point to itself.
  double ox = 0, oy = 0, sx = 1, sy = 1;
};
}  // namespace

ViewSnapshot UIView::snapshot() const {
  // The root sits at its bounds origin; only its transform moves it.
  std::function<ViewSnapshot(const UIView&, const Mapping&, CGRect, double)> build =
      [&](const UIView& view, const Mapping& parentMap, CGRect frame, double parentAlpha) {
        const auto& t = view.transform;
        Mapping m;
        m.sx = parentMap.sx * t.scaleX;
        m.sy = parentMap.sy * t.scaleY;
        // Scaling is about the centre. With x 10, width 100, scale 0.5 and no translation, the
        // offset is 10 + 50 - 25 = 35 and the width 50, so the centre stays at 60.
        m.ox = parentMap.ox +
               parentMap.sx * (frame.x + frame.width / 2 + t.translateX - frame.width / 2 * t.scaleX);
        m.oy = parentMap.oy + parentMap.sy * (frame.y + frame.height / 2 + t.translateY -
                                              frame.height / 2 * t.scaleY);
        ViewSnapshot node;
        view.fillSnapshot(node);
        // Set after fillSnapshot(), so the mapped frame replaces anything an override wrote there.
        // The text frame and parts below are converted from what the override supplied.
        node.frame = {m.ox, m.oy, frame.width * m.sx, frame.height * m.sy};
        node.alpha = parentAlpha * view.alpha;
        if (auto& text = node.textFrame) {
          *text = {m.ox + m.sx * text->x, m.oy + m.sy * text->y, text->width * m.sx,
                   text->height * m.sy};
        }
        // Parts a view adds of its own (fillSnapshot) come in its own coordinates.
        for (auto& part : node.children) {
          part.frame = {m.ox + m.sx * part.frame.x, m.oy + m.sy * part.frame.y,
                        part.frame.width * m.sx, part.frame.height * m.sy};
          part.alpha *= node.alpha;
        }
        for (const auto& child : view.subviews_) {
          // Skipping a view skips its whole subtree. The limit matches isVisible(), but the view
          // the snapshot starts from is not tested.
          if (child->hidden || child->alpha <= 0.01) continue;
          node.children.push_back(build(*child, m, child->frame_, node.alpha));
        }
        return node;
      };
  // Passing bounds() instead of the frame leaves out this view's place in its superview, and
  // ancestor alphas do not count either.
  return build(*this, Mapping{}, bounds(), 1.0);
}

void UIView::animate(double duration, const std::function<void()>& changes,
                     std::function<void(bool finished)> completion) {
  if (changes) changes();
  if (!completion) return;
  auto task = [completion = std::move(completion)] { completion(true); };
  // Even with no duration the completion goes through the queue instead of being called from here,
  // so the caller's remaining statements do not have to expect it in the middle.
  if (duration <= 0) {
    MainQueue::shared().async(std::move(task));
    return;
  }
  MainQueue::shared().asyncAfter(
      std::chrono::duration_cast<Duration>(std::chrono::duration<double>(duration)),
      std::move(task));
}

}  // namespace VeskPlatform
