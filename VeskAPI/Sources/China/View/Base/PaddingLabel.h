#pragma once

#include <optional>
#include <string>

#include "platform/uikit/UILabel.h"

namespace VeskAPI {

// A label whose text keeps a padding from its edges: it asks for its text's size plus the
// insets, draws the text inside them and, once laid out, wraps lines at its width less the
// horizontal insets. The insets are plain fields a page may change. Main thread only.
class PaddingLabel : public VeskPlatform::UILabel {
 public:
  using UILabel::UILabel;
  std::string typeName() const override { return "PaddingLabel"; }

  double topInset = 5;
  double bottomInset = 5;
  double leftInset = 10;
  double rightInset = 10;

  // The rectangle the text is drawn in: the bounds less the four insets.
  VeskPlatform::CGRect textRect() const;
  std::optional<VeskPlatform::CGSize> intrinsicContentSize() const override;
  // Runs after each layout pass gave the label its bounds.
  void layoutSubviews() override;
};

}  // namespace VeskAPI
