/*
 * Keeps one process-wide up/down flag and turns each change made through show() or hide() into a
 * notification carrying the end frame and duration. A call that would not change the flag posts
 * nothing. frameEnd() is the reading side of the same user info and tolerates notifications built
 * elsewhere.
 */
#include "platform/uikit/UIKeyboard.h"

#include "platform/uikit/UIKeyboardTesting.h"
#include "platform/uikit/UIScreen.h"

namespace VeskPlatform {

namespace {
bool& up() {
  static bool visible = false;
  return visible;
}

nlohmann::json info(const CGRect& frame) {
  return {{"frameEnd",
           {{"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"height", frame.height}}},
          {"duration", UIKeyboard::kAnimationDuration}};
}
}  // namespace

void UIKeyboard::show() {
  if (up()) return;
  // Flipped before posting, so an observer that asks isVisible() gets the new state and a nested
  // show() returns at once.
  up() = true;
  const auto screen = UIScreen::mainBounds();
  NotificationCenter::defaultCenter().post(
      willShowNotification, nullptr,
      info({0, screen.height - kHeight, screen.width, kHeight}));
}

void UIKeyboard::hide() {
  if (!up()) return;
  up() = false;
  const auto screen = UIScreen::mainBounds();
  // The end frame starts at the screen's bottom edge: on a 390-point-high screen y is 390, against
  // 130 when shown.
  NotificationCenter::defaultCenter().post(willHideNotification, nullptr,
                                           info({0, screen.height, screen.width, kHeight}));
}

bool UIKeyboard::isVisible() { return up(); }

CGRect UIKeyboard::frameEnd(const Notification& notification) {
  const auto& f = notification.userInfo;
  if (!f.is_object() || !f.contains("frameEnd") || !f["frameEnd"].is_object()) return {};
  const auto& r = f["frameEnd"];
  auto number = [&r](const char* key) {
    return r.contains(key) && r[key].is_number() ? r[key].get<double>() : 0.0;
  };
  return {number("x"), number("y"), number("width"), number("height")};
}

void UIKeyboardTesting::reset() { up() = false; }

}  // namespace VeskPlatform
