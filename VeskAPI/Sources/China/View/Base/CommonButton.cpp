/*
 * Gives the buttons one shared look and varies only the colours between the primary and the
 * secondary kind.
 */
#include "China/View/Base/CommonButton.h"

#include "China/View/Base/PageColors.h"

namespace VeskAPI {

namespace {
const VeskPlatform::UIColor kWhite{1, 1, 1, 1};
}  // namespace

CommonButton::CommonButton(VeskPlatform::CGRect frame) : UIButton(frame) {
  cornerRadius = 3;
  titleFont = VeskPlatform::UIFont::boldSystemFont(14);
  setTitleColor(kWhite);
  backgroundColor = kThemeColor();
}

// The delegated constructor sets the shared look first, then the colours are set again for the
// kind asked for.
CommonButton::CommonButton(bool isPrimary) : CommonButton(VeskPlatform::CGRect{}) {
  backgroundColor = isPrimary ? kThemeColor() : kThemeLightColor();
  setTitleColor(isPrimary ? kWhite : kThemeColor());
}

}  // namespace VeskAPI
