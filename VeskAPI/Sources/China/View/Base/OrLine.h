#pragma once

#include <string>

#include "platform/uikit/UIView.h"

namespace VeskAPI {

// The "or" separator between a page's main button and its alternative sign-in button: a small
// centred "or" with a thin line on each side. Its subviews (label, left line, right line, in that
// order) are made and constrained at once; the owner gives it a size. Main thread only.
class OrLine : public VeskPlatform::UIView {
 public:
  explicit OrLine(VeskPlatform::CGRect frame = {});
  std::string typeName() const override { return "OrLine"; }
};

}  // namespace VeskAPI
