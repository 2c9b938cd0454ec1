#include "China/VeskViewController.h"

#include <atomic>

#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/NeverDestroyed.h"

namespace VeskAPI {

using VeskPlatform::UINavigationController;
using VeskPlatform::UIViewController;

namespace {
// Never destroyed, as the two slots below: the main thread may still show pages while another
// thread ends the process.
std::shared_ptr<UIViewController>& rootSlot() {
  static VeskPlatform::NeverDestroyed<std::shared_ptr<UIViewController>> slot;
  return *slot;
}
// The navigation controller made for the SDK's pages when the game's root controller already had
// a first child of its own (main thread only).
std::weak_ptr<UINavigationController>& sdkContainer() {
  static VeskPlatform::NeverDestroyed<std::weak_ptr<UINavigationController>> container;
  return *container;
}
}  // namespace

std::shared_ptr<UIViewController> gameRootController() { return std::atomic_load(&rootSlot()); }

void setGameRootController(std::shared_ptr<UIViewController> controller) {
  std::atomic_store(&rootSlot(), std::move(controller));
}

const VeskPlatform::Logger& VeskViewController::logger() {
  static const VeskPlatform::NeverDestroyed<const VeskPlatform::Logger> instance(
      VeskLogger::defaultLogger());
  return *instance;
}

std::shared_ptr<UIViewController> VeskViewController::rootController() {
  if (auto controller = gameRootController()) return controller;
  VeskAPI::error(logger(), "The root controller of game is Nil", nullptr, std::nullopt,
                 __builtin_FILE(), "rootController()");
  return std::make_shared<UIViewController>();
}

void VeskViewController::present(std::shared_ptr<UIViewController> page) {
  if (!page) return;
  // Each step looks the root controller up again; with the slot filled it is the same controller.
  // A copy: without a game controller, each lookup gives a new one that is gone at once.
  const auto children = rootController()->childViewControllers();
  UINavigationController* target = nullptr;
  if (!children.empty()) {
    target = dynamic_cast<UINavigationController*>(children.front().get());
    // The game keeps a controller of its own first: the SDK's container made for that case is
    // used while it is still shown.
    if (!target) {
      const auto own = sdkContainer().lock();
      for (const auto& child : children) {
        if (own && child == own) target = own.get();
      }
    }
  }
  if (target) {
    target->pushViewController(std::move(page), false);
    return;
  }
  auto navigation = std::make_shared<UINavigationController>(std::move(page));
  navigation->setNavigationBarHidden(true, false);
  if (!children.empty()) sdkContainer() = navigation;
  rootController()->addChildViewController(navigation);
  rootController()->view()->addSubview(navigation->view());
}

}  // namespace VeskAPI
