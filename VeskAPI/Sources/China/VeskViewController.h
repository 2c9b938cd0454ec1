#pragma once

#include <memory>

#include "platform/logging/Logger.h"
#include "platform/uikit/UIViewController.h"

namespace VeskAPI {

// The game's view controller that the China flavour shows its pages in: empty at start, replaced
// by every login and user-centre call of the flavour, never cleared. Safe from any thread.
std::shared_ptr<VeskPlatform::UIViewController> gameRootController();
void setGameRootController(std::shared_ptr<VeskPlatform::UIViewController> controller);

// Shows the SDK's pages inside the game's controller. Class operations only; main thread only.
class VeskViewController {
 public:
  VeskViewController() = delete;

  // The game's controller; when none was handed over yet, logs an error and gives a new empty
  // controller that no window shows.
  static std::shared_ptr<VeskPlatform::UIViewController> rootController();
  // The first page goes into a navigation controller (bar hidden) embedded as the root
  // controller's child, its view added as the root view's last subview; later pages are pushed
  // onto it. When the root controller's first child is a controller of the game's own, the pages
  // go into a navigation controller of their own, added after it, and later pages are pushed
  // there while it is shown.
  static void present(std::shared_ptr<VeskPlatform::UIViewController> page);

  static const VeskPlatform::Logger& logger();
};

}  // namespace VeskAPI
