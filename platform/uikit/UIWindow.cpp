/*
 * Holds the process's key window in one static slot, written and read with atomic shared_ptr
 * operations, so a thread calling keyWindow() gets a whole pointer of its own even while the
 * window is being replaced.
 */
#include "platform/uikit/UIWindow.h"

#include <atomic>

#include "platform/foundation/NeverDestroyed.h"
#include "platform/uikit/PangoText.h"
#include "platform/uikit/UIWindowTesting.h"

namespace VeskPlatform {

namespace {
std::shared_ptr<UIWindow>& keySlot() {
  static NeverDestroyed<std::shared_ptr<UIWindow>> slot;
  return *slot;
}
}  // namespace

void UIWindow::makeKeyAndVisible() {
  std::atomic_store(&keySlot(), shared_from_this());
  warmUpTextMeasure();  // the app shows its screens from now on
}

std::shared_ptr<UIWindow> UIWindow::keyWindow() { return std::atomic_load(&keySlot()); }

void UIWindowTesting::resetKeyWindow() {
  std::atomic_store(&keySlot(), std::shared_ptr<UIWindow>());
}

}  // namespace VeskPlatform
