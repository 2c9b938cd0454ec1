/*
 * Links controllers through children, navigation stacks and presentations, loads their views on
 * demand and sends the appearance callbacks that follow. Owning shared pointers go down and raw
 * back-pointers go up, and both must change together. Adding a child, presenting and replacing a
 * stack make the links first and then call transition(), which runs beginAppearance() and
 * endAppearance() through whatever the controller shows. Each controller's appearance state turns
 * repeated calls into no-ops. snapshot() walks the same links to build the picture.
 */
#include "platform/uikit/UIViewController.h"

#include <algorithm>

#include "platform/uikit/UIScreen.h"

namespace VeskPlatform {

UIViewController::UIViewController() = default;

// Others may keep a child or presented controller alive longer than this one, so back-pointers
// that still lead here are cleared.
UIViewController::~UIViewController() {
  for (auto& child : children_) {
    if (child && child->parent_ == this) child->parent_ = nullptr;
  }
  if (presented_ && presented_->presenting_ == this) presented_->presenting_ = nullptr;
}

std::shared_ptr<UIView> UIViewController::view() const {
  // loading_ stops recursion: a loadView() that calls view() gets what is installed so far,
  // possibly null. A view installed by setView() before the first access skips both loadView() and
  // viewDidLoad().
  if (!view_ && !loading_) {
    auto* self = const_cast<UIViewController*>(this);
    loading_ = true;
    self->loadView();
    if (!view_) self->setView(std::make_shared<UIView>(UIScreen::mainBounds()));
    loading_ = false;
    self->viewDidLoad();
  }
  return view_;
}

void UIViewController::setView(std::shared_ptr<UIView> view) { view_ = std::move(view); }

void UIViewController::loadView() {
  auto root = std::make_shared<UIView>(UIScreen::mainBounds());
  root->resizesWithSuperview = true;
  setView(std::move(root));
}

bool UIViewController::isOnScreen() const {
  if (appearance_ == Appearance::appearing || appearance_ == Appearance::appeared) return true;
  // A root counts as on screen even before any callback reached it, so its children can appear.
  // detached_ tells it from a controller that was taken out and has the same null pointers.
  return !parent_ && !presenting_ && !navigation_ && !detached_;
}

std::vector<std::shared_ptr<UIViewController>> UIViewController::appearanceChildren() const {
  return children_;
}

void UIViewController::beginAppearance(bool appearing, bool animated) {
  const bool already = appearing ? (appearance_ == Appearance::appearing ||
                                    appearance_ == Appearance::appeared)
                                 : (appearance_ == Appearance::disappearing ||
                                    appearance_ == Appearance::disappeared);
  // Repeated calls stop here, children included. So does a request to disappear on a controller
  // that never appeared, before its view would be loaded.
  if (already) return;
  loadViewIfNeeded();
  appearance_ = appearing ? Appearance::appearing : Appearance::disappearing;
  if (appearing) {
    viewWillAppear(animated);
  } else {
    viewWillDisappear(animated);
  }
  // The list is a copy, so callbacks may change children_ meanwhile. A child added in
  // viewWillAppear() has already appeared by now and returns at once.
  for (auto& child : appearanceChildren()) child->beginAppearance(appearing, animated);
  if (auto presented = presented_) presented->beginAppearance(appearing, animated);
}

void UIViewController::endAppearance(bool animated) {
  if (appearance_ == Appearance::appearing) {
    appearance_ = Appearance::appeared;
    viewDidAppear(animated);
  } else if (appearance_ == Appearance::disappearing) {
    appearance_ = Appearance::disappeared;
    viewDidDisappear(animated);
  } else {
    return;
  }
  for (auto& child : appearanceChildren()) child->endAppearance(animated);
  if (auto presented = presented_) presented->endAppearance(animated);
}

void UIViewController::transition(const std::shared_ptr<UIViewController>& from,
                                  const std::shared_ptr<UIViewController>& to, bool animated) {
  if (from) from->beginAppearance(false, animated);
  if (to) to->beginAppearance(true, animated);
  if (from) from->endAppearance(animated);
  if (to) to->endAppearance(animated);
}

void UIViewController::addChildViewController(std::shared_ptr<UIViewController> child) {
  if (!child || child.get() == this) return;
  for (auto* p = parent_; p; p = p->parent_) {
    if (p == child.get()) return;  // a controller cannot contain its own ancestor
  }
  // Leaving the old parent sends any disappearance callbacks and sets detached_, so the flag is
  // reset only afterwards. Adding a child again to the same parent moves it to the end.
  child->removeFromParentViewController();
  child->parent_ = this;
  child->detached_ = false;
  children_.push_back(child);
  child->loadViewIfNeeded();
  if (isOnScreen()) transition(nullptr, child, false);
}

void UIViewController::removeFromParentViewController() {
  if (!parent_) return;
  // Erasing from the parent's list may drop the last reference to this controller, so one is held
  // until the callbacks are done. They run after the links are cut and see no parent.
  auto keep = weak_from_this().lock();
  auto& siblings = parent_->children_;
  parent_ = nullptr;
  detached_ = true;
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                [this](const auto& c) { return c.get() == this; }),
                 siblings.end());
  if (keep) transition(keep, nullptr, false);
}

void UIViewController::present(std::shared_ptr<UIViewController> controller, bool animated,
                               std::function<void()> completion) {
  // Like the real framework: a controller presents one controller at a time, and a controller is
  // presented by one presenter at a time.
  if (!controller || presented_ || controller.get() == this || controller->presenting_) return;
  presented_ = controller;
  controller->presenting_ = this;
  controller->detached_ = false;
  controller->loadViewIfNeeded();
  // Under an off-screen presenter only the link is made; the controller appears when the
  // presenter's beginAppearance() reaches presented_. The completion runs in both cases.
  if (isOnScreen()) transition(nullptr, controller, animated);
  if (completion) completion();
}

void UIViewController::dismiss(bool animated, std::function<void()> completion) {
  // Dismissing a presented controller asks its presenter; dismissing a presenter drops what it
  // shows (with whatever that presents in turn).
  std::shared_ptr<UIViewController> dismissed;
  UIViewController* presenter = nullptr;
  // Being presented comes first: if A presents B and B presents C, dismissing on B takes B off A.
  // C disappears with it but stays linked to B.
  if (presenting_) {
    presenter = presenting_;
    dismissed = presenter->presented_;
  } else if (presented_) {
    presenter = this;
    dismissed = presented_;
  }
  if (dismissed) {
    auto keepPresenter = presenter->weak_from_this().lock();
    // Callbacks still see the presenter, and a present() on it from them is refused because
    // presented_ is set. The completion runs after the links are cut and can present the next
    // controller.
    transition(dismissed, nullptr, animated);
    presenter->presented_.reset();
    dismissed->presenting_ = nullptr;
    dismissed->detached_ = true;
  }
  if (completion) completion();
}

UIViewController* UIViewController::topPresentedController() {
  UIViewController* top = this;
  while (top->presented_) top = top->presented_.get();
  return top;
}

UINavigationController* UIViewController::navigationController() const {
  if (navigation_) return navigation_;
  // The nearest ancestor that is a navigation controller, or is on one, decides. Presenters are
  // not searched.
  for (auto* p = parent_; p; p = p->parent_) {
    if (auto* nav = dynamic_cast<UINavigationController*>(p)) return nav;
    if (p->navigation_) return p->navigation_;
  }
  return nullptr;
}

void UIViewController::collectPresented(
    std::vector<std::shared_ptr<UIViewController>>& out) const {
  // This controller's own presentation goes last and so ends up on top. Nothing is collected from
  // inside presented_: its own snapshot() does that, and doing it here too would add those nodes
  // twice.
  for (const auto& child : appearanceChildren()) child->collectPresented(out);
  if (presented_) out.push_back(presented_);
}

ViewSnapshot UIViewController::snapshot() {
  auto root = view();
  if (!root->superview()) root->setFrame(UIScreen::mainBounds());
  root->layoutIfNeeded();
  auto node = root->snapshot();
  std::vector<std::shared_ptr<UIViewController>> presented;
  collectPresented(presented);
  for (const auto& controller : presented) {
    if (controller->view()->hidden) continue;
    node.children.push_back(controller->snapshot());
  }
  return node;
}

// ---------------------------------------------------------------------------------------------

UINavigationController::UINavigationController(std::shared_ptr<UIViewController> root) {
  // With no container yet, this controller counts as on screen, so the root page loads and appears
  // during construction. Overrides of this controller's own hooks in derived classes are not
  // called at this stage.
  if (root) replaceStack({std::move(root)}, false);
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::appearanceChildren() const {
  auto out = UIViewController::appearanceChildren();
  if (auto top = topViewController()) out.insert(out.begin(), std::move(top));
  return out;
}

void UINavigationController::replaceStack(std::vector<std::shared_ptr<UIViewController>> stack,
                                          bool animated) {
  stack.erase(std::remove(stack.begin(), stack.end(), nullptr), stack.end());
  auto oldStack = std::move(stack_);  // keeps the pages that leave alive until the end
  auto oldTop = oldStack.empty() ? nullptr : oldStack.back();
  stack_ = std::move(stack);
  // Going from [A, B] to [A, C] lets go of B only; A and C are then linked before any callback
  // runs.
  for (auto& page : oldStack) {
    if (std::find(stack_.begin(), stack_.end(), page) == stack_.end()) {
      page->navigation_ = nullptr;
      page->detached_ = true;
    }
  }
  for (auto& page : stack_) {
    page->navigation_ = this;
    page->detached_ = false;
  }
  auto newTop = topViewController();
  // Changes below an unchanged top, as from [A, B, C] to [A, C], send no callbacks and move no
  // views.
  if (oldTop == newTop) return;
  auto container = view();
  if (newTop) newTop->loadViewIfNeeded();
  if (oldTop && oldTop->isViewLoaded() && oldTop->view()->superview() == container.get()) {
    oldTop->view()->removeFromSuperview();
  }
  if (newTop) {
    auto pageView = newTop->view();
    pageView->resizesWithSuperview = true;
    pageView->setFrame(container->bounds());
    container->addSubview(pageView);
  }
  // Off screen, the new page waits for this controller's own beginAppearance(), which reaches it
  // through appearanceChildren().
  if (isOnScreen()) {
    transition(oldTop, newTop, animated);
  } else if (oldTop) {
    // Not shown: the page that left is off screen all the same.
    transition(oldTop, nullptr, animated);
  }
}

void UINavigationController::pushViewController(std::shared_ptr<UIViewController> controller,
                                                bool animated) {
  if (!controller || controller.get() == this) return;
  if (std::find(stack_.begin(), stack_.end(), controller) != stack_.end()) return;  // once only
  auto stack = stack_;
  stack.push_back(std::move(controller));
  replaceStack(std::move(stack), animated);
}

std::shared_ptr<UIViewController> UINavigationController::popViewController(bool animated) {
  if (stack_.size() <= 1) return nullptr;
  auto top = stack_.back();
  auto stack = stack_;
  stack.pop_back();
  replaceStack(std::move(stack), animated);
  return top;
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::popToRootViewController(
    bool animated) {
  if (stack_.empty()) return {};
  return popToViewController(stack_.front().get(), animated);
}

std::vector<std::shared_ptr<UIViewController>> UINavigationController::popToViewController(
    const UIViewController* page, bool animated) {
  auto it = std::find_if(stack_.begin(), stack_.end(),
                         [page](const auto& p) { return p.get() == page; });
  if (it == stack_.end()) return {};
  // With [A, B, C, D] and page B, popped becomes [D, C], top first, and [A, B] stays. Only D was
  // on top, so only D is sent through a transition.
  std::vector<std::shared_ptr<UIViewController>> popped(it + 1, stack_.end());
  std::reverse(popped.begin(), popped.end());
  std::vector<std::shared_ptr<UIViewController>> stack(stack_.begin(), it + 1);
  replaceStack(std::move(stack), animated);
  return popped;
}

void UINavigationController::setViewControllers(
    std::vector<std::shared_ptr<UIViewController>> controllers, bool animated) {
  std::vector<std::shared_ptr<UIViewController>> unique;
  for (auto& c : controllers) {
    // The first place of a duplicate counts: [A, B, A] becomes [A, B] with B on top.
    if (c && c.get() != this && std::find(unique.begin(), unique.end(), c) == unique.end()) {
      unique.push_back(std::move(c));
    }
  }
  replaceStack(std::move(unique), animated);
}

std::shared_ptr<UIViewController> UINavigationController::topViewController() const {
  return stack_.empty() ? nullptr : stack_.back();
}

}  // namespace VeskPlatform
