#include "platform/uikit/UIViewController.h"

#include <algorithm>

namespace VeskPlatform {

void UIView::addSubview(std::shared_ptr<UIView> view) {
  if (!view || view.get() == this) return;
  view->removeFromSuperview();
  view->superview_ = this;
  subviews_.push_back(std::move(view));
}

void UIView::removeFromSuperview() {
  if (!superview_) return;
  auto& siblings = superview_->subviews_;
  UIView* parent = superview_;
  superview_ = nullptr;
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                [this](const auto& v) { return v.get() == this; }),
                 siblings.end());
  (void)parent;
}

UIViewController::UIViewController() : view_(std::make_shared<UIView>()) {}

void UIViewController::loadIfNeeded() {
  if (loaded_) return;
  loaded_ = true;
  viewDidLoad();
}

void UIViewController::addChildViewController(std::shared_ptr<UIViewController> child) {
  if (!child || child.get() == this) return;
  child->removeFromParentViewController();
  child->parent_ = this;
  children_.push_back(child);
  child->loadIfNeeded();
}

void UIViewController::removeFromParentViewController() {
  if (!parent_) return;
  auto& siblings = parent_->children_;
  parent_ = nullptr;
  auto keep = shared_from_this();
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                [this](const auto& c) { return c.get() == this; }),
                 siblings.end());
}

void UIViewController::present(std::shared_ptr<UIViewController> controller, bool animated,
                               std::function<void()> completion) {
  if (!controller || presented_) {
    // Like the real framework: a controller presents one controller at a time.
    return;
  }
  presented_ = controller;
  controller->presenting_ = this;
  controller->loadIfNeeded();
  if (completion) completion();
}

void UIViewController::dismiss(bool animated, std::function<void()> completion) {
  // Dismissing a presented controller asks its presenter; dismissing a presenter drops what it shows.
  if (presenting_) {
    auto* presenter = presenting_;
    presenting_ = nullptr;
    auto keep = presenter->presented_;
    presenter->presented_.reset();
  } else if (presented_) {
    presented_->presenting_ = nullptr;
    presented_.reset();
  }
  if (completion) completion();
}

UINavigationController* UIViewController::navigationController() const {
  if (navigation_) return navigation_;
  for (auto* p = parent_; p; p = p->parent_) {
    if (auto* nav = dynamic_cast<UINavigationController*>(p)) return nav;
  }
  return nullptr;
}

UINavigationController::UINavigationController(std::shared_ptr<UIViewController> root) {
  if (root) {
    root->navigation_ = this;
    stack_.push_back(root);
    root->loadIfNeeded();
  }
}

void UINavigationController::pushViewController(std::shared_ptr<UIViewController> controller,
                                                bool animated) {
  if (!controller) return;
  controller->navigation_ = this;
  stack_.push_back(controller);
  controller->loadIfNeeded();
}

std::shared_ptr<UIViewController> UINavigationController::popViewController(bool animated) {
  if (stack_.size() <= 1) return nullptr;
  auto top = stack_.back();
  stack_.pop_back();
  top->navigation_ = nullptr;
  return top;
}

std::shared_ptr<UIViewController> UINavigationController::topViewController() const {
  return stack_.empty() ? nullptr : stack_.back();
}

}  // namespace VeskPlatform
