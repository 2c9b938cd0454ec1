#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/uikit/UIView.h"
#include "VeskPlatform/uikit/ViewSnapshot.h"

namespace VeskPlatform {

class UINavigationController;

// Headless view controllers: a controller owns its root view (made on first access by loadView(),
// then viewDidLoad()), its child controllers and the controller it presents. Parents, presenters
// and navigation controllers are known by raw back-pointers that they clear when they let go.
//
// Appearance: a controller that is placed on screen gets viewWillAppear then viewDidAppear; one
// taken off gets viewWillDisappear then viewDidDisappear. On screen means: the root of a hierarchy
// (never placed in a container: no parent, presenter or navigation controller), or placed into an
// on-screen controller: added as a child, top of a navigation stack, or presented. A controller
// taken out of its container is off screen until placed again. Presentations are over the current
// context: the presenter stays on screen. Everything applies at once (no animations to wait for);
// completions run before the call returns.
//
// Main thread only, like the real ones.
class VESKPLATFORM_EXPORT UIViewController : public std::enable_shared_from_this<UIViewController> {
 public:
  UIViewController();
  virtual ~UIViewController();
  UIViewController(const UIViewController&) = delete;
  UIViewController& operator=(const UIViewController&) = delete;

  // A name for logs and for hosts that print what is shown (the controller's class by default).
  virtual std::string typeName() const { return "UIViewController"; }

  // The root view, loaded on first access.
  std::shared_ptr<UIView> view() const;
  bool isViewLoaded() const { return static_cast<bool>(view_); }
  void loadViewIfNeeded() const { (void)view(); }
  // Installs the root view; for loadView() overrides.
  void setView(std::shared_ptr<UIView> view);

  // Lifecycle hooks, in the order they come.
  // Makes the root view; the default is a plain view as large as the screen that fills its
  // superview.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) {}
  virtual void viewDidAppear(bool animated) {}
  virtual void viewWillDisappear(bool animated) {}
  virtual void viewDidDisappear(bool animated) {}
  // A touch on the page's background (not on a control).
  virtual void touchesBegan() {}

  bool isOnScreen() const;
  bool hasAppeared() const { return appearance_ == Appearance::appeared; }

  // Child containment. A child added to an on-screen controller appears; one removed disappears.
  // The child's view is not moved: the parent places it where it wants.
  void addChildViewController(std::shared_ptr<UIViewController> child);
  void removeFromParentViewController();
  const std::vector<std::shared_ptr<UIViewController>>& childViewControllers() const {
    return children_;
  }
  UIViewController* parentViewController() const { return parent_; }

  // Modal presentation: the presented controller is kept until dismissed; its view fills the
  // screen on top of the presenter's. One at a time: presenting while one is up does nothing (and
  // runs no completion). `completion` runs after the presented controller appeared.
  void present(std::shared_ptr<UIViewController> controller, bool animated,
               std::function<void()> completion = {});
  // On a presented controller: its presenter dismisses it. On a presenter: dismisses what it
  // presents. `completion` runs after the dismissed controller disappeared (also when there was
  // nothing to dismiss).
  void dismiss(bool animated, std::function<void()> completion = {});
  std::shared_ptr<UIViewController> presentedViewController() const { return presented_; }
  UIViewController* presentingViewController() const { return presenting_; }
  // The controller presented last on the chain from this one (this one when it presents nothing).
  UIViewController* topPresentedController();

  // The navigation controller this controller is on, if any.
  UINavigationController* navigationController() const;

  // The page as it looks: the view laid out (at the screen's size when it has no superview),
  // then the tree of the view, with whatever this controller or the ones it shows present on top
  // (frames in this controller's view's coordinates).
  ViewSnapshot snapshot();

 protected:
  // Appearance transitions. Containers call them for the controllers they show.
  void beginAppearance(bool appearing, bool animated);
  void endAppearance(bool animated);
  // The controllers this one shows inside itself and whose appearance follows its own: the
  // children by default; a navigation controller shows its top one.
  virtual std::vector<std::shared_ptr<UIViewController>> appearanceChildren() const;
  // Takes `from` (and what it shows) off screen and puts `to` on, in the order the real toolkit
  // uses: from will-disappear, to will-appear, from did-disappear, to did-appear. Either may be null.
  static void transition(const std::shared_ptr<UIViewController>& from,
                         const std::shared_ptr<UIViewController>& to, bool animated);

 private:
  friend class UINavigationController;
  enum class Appearance { disappeared, appearing, appeared, disappearing };
  void collectPresented(std::vector<std::shared_ptr<UIViewController>>& out) const;

  mutable std::shared_ptr<UIView> view_;
  mutable bool loading_ = false;
  std::vector<std::shared_ptr<UIViewController>> children_;
  UIViewController* parent_ = nullptr;
  std::shared_ptr<UIViewController> presented_;
  UIViewController* presenting_ = nullptr;
  UINavigationController* navigation_ = nullptr;
  Appearance appearance_ = Appearance::disappeared;
  bool detached_ = false;  // was placed in a container once and taken out again
};

}  // namespace VeskPlatform

// Callers include this header for the navigation controller too.
#include "VeskPlatform/uikit/UINavigationController.h"
