#pragma once

#include <memory>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/uikit/UIViewController.h"

namespace VeskPlatform {

// The application's window: the controller whose view fills the screen. The host makes its window
// and makes it key at launch; SDK code that presents over the game (share dialogs) starts from the
// key window's root controller. Headless: nothing is drawn.
class VESKPLATFORM_EXPORT UIWindow : public std::enable_shared_from_this<UIWindow> {
 public:
  UIWindow() = default;
  explicit UIWindow(std::shared_ptr<UIViewController> root) : rootViewController(std::move(root)) {}

  // Main thread, like the real one.
  std::shared_ptr<UIViewController> rootViewController;

  // Makes this window (made with std::make_shared) the key window; the application keeps it from
  // then on.
  void makeKeyAndVisible();
  // The key window, or nothing before the host made one key (a process without a screen). Safe
  // from any thread.
  static std::shared_ptr<UIWindow> keyWindow();
};

}  // namespace VeskPlatform
