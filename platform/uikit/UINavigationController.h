#pragma once

#include <memory>
#include <string>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/uikit/UIViewController.h"

namespace VeskPlatform {

// A stack of pages: the top one is shown (its view fills the navigation controller's view), the
// others wait below it. Pages on the stack know the navigation controller (navigationController())
// but are not among its childViewControllers(). Pushing and
// popping apply at once; the page that leaves the top disappears and the new top appears (when the
// navigation controller is on screen). Main thread only.
class VESKPLATFORM_EXPORT UINavigationController : public UIViewController {
 public:
  explicit UINavigationController(std::shared_ptr<UIViewController> root);
  // Pages that outlive the navigation controller forget it.
  ~UINavigationController() override;
  std::string typeName() const override { return "UINavigationController"; }

  void pushViewController(std::shared_ptr<UIViewController> controller, bool animated);
  // The page that was popped; nothing when only the root is left.
  std::shared_ptr<UIViewController> popViewController(bool animated);
  // The pages that were popped, top first.
  std::vector<std::shared_ptr<UIViewController>> popToRootViewController(bool animated);
  std::vector<std::shared_ptr<UIViewController>> popToViewController(const UIViewController* page,
                                                                      bool animated);
  // Replaces the whole stack; the last page is shown.
  void setViewControllers(std::vector<std::shared_ptr<UIViewController>> controllers,
                          bool animated);
  const std::vector<std::shared_ptr<UIViewController>>& viewControllers() const { return stack_; }
  std::shared_ptr<UIViewController> topViewController() const;

  bool navigationBarHidden = false;
  void setNavigationBarHidden(bool hidden, bool animated) { navigationBarHidden = hidden; }

 protected:
  std::vector<std::shared_ptr<UIViewController>> appearanceChildren() const override;

 private:
  // Makes `stack` the stack, moving views and appearance from the old top to the new one.
  void replaceStack(std::vector<std::shared_ptr<UIViewController>> stack, bool animated);
  std::vector<std::shared_ptr<UIViewController>> stack_;
};

}  // namespace VeskPlatform
