#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/uikit/LayoutConstraint.h"
#include "VeskPlatform/uikit/UIColor.h"
#include "VeskPlatform/uikit/UIGeometry.h"
#include "VeskPlatform/uikit/ViewSnapshot.h"

namespace VeskPlatform {

// A headless view: a rectangle in its superview with a look (colour, corner radius, border,
// alpha, transform) and subviews drawn back to front. Nothing is drawn; snapshot() reads the tree
// back as plain data for outlines and pictures.
//
// Ownership: a superview owns its subviews (shared_ptr); a subview knows its superview by a raw
// back-pointer that the superview clears when it lets the subview go. Make views with
// std::make_shared so that constraints and weak references to them work.
//
// Layout: constraints (makeConstraints) are kept on the view they constrain; layoutIfNeeded()
// on a root computes the frames of the whole subtree, parents before children, and then calls
// layoutSubviews() on each view. A view without constraints keeps the frame it was given (or
// fills its superview when resizesWithSuperview is set). A constraint that cannot be resolved (its
// other view is gone or in no usable place) or that contradicts another is logged, recorded in
// layoutWarnings() of the root, and skipped: missing values come from the frame as set.
//
// Main thread only, like the real toolkit.
class VESKPLATFORM_EXPORT UIView : public std::enable_shared_from_this<UIView> {
 public:
  UIView() = default;
  explicit UIView(CGRect frame) : frame_(frame) {}
  virtual ~UIView();
  UIView(const UIView&) = delete;
  UIView& operator=(const UIView&) = delete;

  // The class name shown in outlines and snapshots; subclasses return their own.
  virtual std::string typeName() const { return "UIView"; }

  // Geometry. The frame is in the superview's coordinates; bounds are the view's own.
  CGRect frame() const { return frame_; }
  void setFrame(CGRect frame) { frame_ = frame; }
  CGRect bounds() const { return {0, 0, frame_.width, frame_.height}; }
  CGPoint center() const { return {frame_.midX(), frame_.midY()}; }
  // The frame in the coordinates of `ancestor` (of the root when ancestor is null or not an
  // ancestor).
  CGRect frameIn(const UIView* ancestor) const;

  // Look and behaviour.
  bool hidden = false;
  double alpha = 1;
  std::optional<UIColor> backgroundColor;
  double cornerRadius = 0;
  double borderWidth = 0;
  std::optional<UIColor> borderColor;
  bool clipsToBounds = false;
  CGAffineTransform transform;
  std::int64_t tag = 0;
  std::string accessibilityIdentifier;  // the name outlines, PlayerHands and demo scripts use
  bool userInteractionEnabled = true;
  bool resizesWithSuperview = false;  // fill the superview's bounds at each layout pass

  // Visible: not hidden, alpha above zero, and so are all ancestors.
  bool isVisible() const;

  // The tree.
  void addSubview(std::shared_ptr<UIView> view);
  void insertSubview(std::shared_ptr<UIView> view, std::size_t index);
  void insertSubviewBelow(std::shared_ptr<UIView> view, const UIView* sibling);
  void insertSubviewAbove(std::shared_ptr<UIView> view, const UIView* sibling);
  void bringSubviewToFront(const UIView* view);
  void removeFromSuperview();
  const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
  UIView* superview() const { return superview_; }
  bool isDescendantOf(const UIView* view) const;
  // The first view of the subtree (this one included, depth first) with that tag.
  UIView* viewWithTag(std::int64_t tag);

  // Constraints.
  LayoutAnchor anchor(LayoutAttribute attribute) const;
  // Adds the constraints the builder writes.
  void makeConstraints(const std::function<void(ConstraintMaker&)>& build);
  // Drops every constraint of the view, then adds the new ones.
  void remakeConstraints(const std::function<void(ConstraintMaker&)>& build);
  // Replaces the constant (and multiplier) of existing constraints of the same attribute and
  // target; adds the ones that match none.
  void updateConstraints(const std::function<void(ConstraintMaker&)>& build);
  void removeConstraints() { constraints_.clear(); }
  const std::vector<LayoutConstraint>& constraints() const { return constraints_; }

  // Layout. layoutIfNeeded() lays out this view's subtree within its current frame.
  void setNeedsLayout() { needsLayout_ = true; }
  void layoutIfNeeded();
  // Called after the view's subviews got their frames in a layout pass; subclasses that place
  // subviews by hand override it.
  virtual void layoutSubviews() {}
  // The size the view's content asks for, used for a width or height no constraint fixes.
  // Nothing when the view has no content size of its own.
  virtual std::optional<CGSize> intrinsicContentSize() const { return std::nullopt; }
  // What the last layout pass rooted at this view could not resolve, one text per problem.
  const std::vector<std::string>& layoutWarnings() const { return layoutWarnings_; }

  // Editing: the keyboard focus. Only text inputs accept it.
  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool becomeFirstResponder() { return false; }
  virtual bool resignFirstResponder() { return true; }
  virtual bool isFirstResponder() const { return false; }
  // Resigns the focus of whichever view of the subtree holds it; `force`: even when its delegate
  // would keep it. True when none holds it after.
  bool endEditing(bool force = true);

  // The laid-out subtree as plain data, frames in this view's coordinates (this view at its
  // bounds origin moved by its transform). Hidden views and views with alpha 0 are left out. Call
  // layoutIfNeeded() first for fresh frames (UIViewController::snapshot() does).
  ViewSnapshot snapshot() const;

  // Animations: `changes` runs at once; `completion` (finished = true) runs on the main queue
  // once `duration` seconds have passed on the clock. A completion that touches a view or page
  // should hold it weakly, as it may outlive it.
  static void animate(double duration, const std::function<void()>& changes,
                      std::function<void(bool finished)> completion = {});

 protected:
  // Adds what the view shows to its node (text, images, control state). The base fills the
  // geometry and look; subclasses call it and add theirs. Parts added as children come before
  // the subviews, with frames in the view's own coordinates.
  virtual void fillSnapshot(ViewSnapshot& node) const;
  // Gives up the keyboard focus; `force`: without asking a delegate. True when it is given up.
  virtual bool resignFocus(bool force) { return resignFirstResponder(); }

 private:
  friend class LayoutResolver;
  void adopt(std::shared_ptr<UIView>& view);

  CGRect frame_;
  std::vector<std::shared_ptr<UIView>> subviews_;
  UIView* superview_ = nullptr;
  std::vector<LayoutConstraint> constraints_;
  std::vector<std::string> layoutWarnings_;
  bool needsLayout_ = true;
};

}  // namespace VeskPlatform
