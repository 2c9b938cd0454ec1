#include "China/VeskViewController.h"

#include <atomic>

#include "VeskAPI/VeskLogger.h"

namespace VeskAPI {

using VeskPlatform::UINavigationController;
using VeskPlatform::UIViewController;

namespace {
std::shared_ptr<UIViewController>& rootSlot() {
  static std::shared_ptr<UIViewController> slot;
  return slot;
}
}  // namespace

std::shared_ptr<UIViewController> gameRootController() { return std::atomic_load(&rootSlot()); }

void setGameRootController(std::shared_ptr<UIViewController> controller) {
  std::atomic_store(&rootSlot(), std::move(controller));
}

const VeskPlatform::Logger& VeskViewController::logger() {
  static const VeskPlatform::Logger* instance =
      new VeskPlatform::Logger(VeskLogger::defaultLogger());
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
  if (!rootController()->childViewControllers().empty()) {
    const auto first = rootController()->childViewControllers().front();
    if (auto* navigation = dynamic_cast<UINavigationController*>(first.get())) {
      navigation->pushViewController(std::move(page), false);
    }
    return;
  }
  auto navigation = std::make_shared<UINavigationController>(std::move(page));
  navigation->setNavigationBarHidden(true, false);
  rootController()->addChildViewController(navigation);
  rootController()->view()->addSubview(navigation->view());
}

}  // namespace VeskAPI
