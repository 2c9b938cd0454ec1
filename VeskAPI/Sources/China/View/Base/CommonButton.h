#pragma once

#include <string>

#include "platform/uikit/UIButton.h"

namespace VeskAPI {

// The standard button of the China pages: rounded corners (3), bold 14-point title. A primary
// button (the default) is theme-blue with a white title; a secondary one is light blue with a
// theme-blue title. Pages set the title and the actions. Main thread only.
class CommonButton : public VeskPlatform::UIButton {
 public:
  // A primary-looking button.
  explicit CommonButton(VeskPlatform::CGRect frame = {});
  explicit CommonButton(bool isPrimary);
  std::string typeName() const override { return "CommonButton"; }
};

}  // namespace VeskAPI
