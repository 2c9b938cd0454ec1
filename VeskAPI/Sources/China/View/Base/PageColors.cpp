/*
 * Each accessor keeps its colour in a function-local static, parsed from hex on the first call.
 * C++ makes that initialisation thread-safe, and callers share one object by reference instead of
 * parsing again.
 */
#include "China/View/Base/PageColors.h"

#include "VeskAPI/UIColorExtensions.h"

namespace VeskAPI {

const VeskPlatform::UIColor& kThemeColor() {
  static const VeskPlatform::UIColor color = colorWithHex("#267fff", 1);
  return color;
}

const VeskPlatform::UIColor& kThemeLightColor() {
  static const VeskPlatform::UIColor color = colorWithHex("#e5f0ff", 1);
  return color;
}

const VeskPlatform::UIColor& kTextColor() {
  static const VeskPlatform::UIColor color = colorWithHex("#7c818c", 1);
  return color;
}

const VeskPlatform::UIColor& kHintColor() {
  static const VeskPlatform::UIColor color = colorWithHex("#b5b5b5", 1);
  return color;
}

const VeskPlatform::UIColor& kFieldBackgroundColor() {
  static const VeskPlatform::UIColor color = colorWithHex("#F2F3F5", 1);
  return color;
}

const VeskPlatform::UIColor& kLineColor() {
  // The same grey as kHintColor(), at half opacity.
  static const VeskPlatform::UIColor color = colorWithHex("#b5b5b5", 0.5);
  return color;
}

}  // namespace VeskAPI
