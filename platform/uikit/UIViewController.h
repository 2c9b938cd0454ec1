#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace VeskPlatform {

// Headless views and view controllers: they hold the hierarchy a real screen would show, so hosts
// and tests can read back what was presented. Main thread only, like the real ones.
class UIView {
 public:
  virtual ~UIView() = default;
  void addSubview(std::shared_ptr<UIView> view);
  void removeFromSuperview();
  const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
  UIView* superview() const { return superview_; }
  bool hidden = false;

 private:
  std::vector<std::shared_ptr<UIView>> subviews_;
  UIView* superview_ = nullptr;
};

class UINavigationController;

class UIViewController : public std::enable_shared_from_this<UIViewController> {
 public:
  UIViewController();
  virtual ~UIViewController() = default;

  // A name for logs and for hosts that print what is shown (the controller's class by default).
  virtual std::string typeName() const { return "UIViewController"; }

  std::shared_ptr<UIView> view() const { return view_; }

  void addChildViewController(std::shared_ptr<UIViewController> child);
  void removeFromParentViewController();
  const std::vector<std::shared_ptr<UIViewController>>& childViewControllers() const {
    return children_;
  }
  UIViewController* parentViewController() const { return parent_; }

  // Modal presentation: the presented controller is kept until dismissed. `completion` runs at
  // once (there is no animation to wait for).
  void present(std::shared_ptr<UIViewController> controller, bool animated,
               std::function<void()> completion = {});
  void dismiss(bool animated, std::function<void()> completion = {});
  std::shared_ptr<UIViewController> presentedViewController() const { return presented_; }
  UIViewController* presentingViewController() const { return presenting_; }

  // The navigation controller this controller is on, if any.
  UINavigationController* navigationController() const;

  // Called when the controller is pushed, embedded or presented (after it joined the hierarchy).
  virtual void viewDidLoad() {}

 private:
  friend class UINavigationController;
  std::shared_ptr<UIView> view_;
  std::vector<std::shared_ptr<UIViewController>> children_;
  UIViewController* parent_ = nullptr;
  std::shared_ptr<UIViewController> presented_;
  UIViewController* presenting_ = nullptr;
  UINavigationController* navigation_ = nullptr;
  bool loaded_ = false;
  void loadIfNeeded();
};

class UINavigationController : public UIViewController {
 public:
  explicit UINavigationController(std::shared_ptr<UIViewController> root);
  std::string typeName() const override { return "UINavigationController"; }

  void pushViewController(std::shared_ptr<UIViewController> controller, bool animated);
  std::shared_ptr<UIViewController> popViewController(bool animated);
  const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return stack_; }
  std::shared_ptr<UIViewController> topViewController() const;

  bool navigationBarHidden = false;
  void setNavigationBarHidden(bool hidden, bool animated) { navigationBarHidden = hidden; }

 private:
  std::vector<std::shared_ptr<UIViewController>> stack_;
};

}  // namespace VeskPlatform
