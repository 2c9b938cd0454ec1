/*
 * Holds the screen size and status bar height as process-wide values that setters overwrite and
 * reset() restores; a change notifies nobody, so a caller sees it only when it asks again.
 */
#include "platform/uikit/UIScreen.h"

#include "platform/uikit/UIScreenTesting.h"

namespace VeskPlatform {

namespace {
constexpr CGSize kDefaultSize{844, 390};
CGSize& screenSize() {
  static CGSize size = kDefaultSize;
  return size;
}
double& statusBar() {
  static double height = 0;
  return height;
}
}  // namespace

CGRect UIScreen::mainBounds() { return {0, 0, screenSize().width, screenSize().height}; }
void UIScreen::setMainBounds(CGSize size) { screenSize() = size; }
double UIScreen::statusBarHeight() { return statusBar(); }
void UIScreen::setStatusBarHeight(double height) { statusBar() = height; }
void UIScreenTesting::reset() {
  screenSize() = kDefaultSize;
  statusBar() = 0;
}

}  // namespace VeskPlatform
