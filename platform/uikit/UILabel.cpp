#include "platform/uikit/UILabel.h"

#include "platform/uikit/SnapshotLook.h"

namespace VeskPlatform {

const std::string& UILabel::text() const {
  return attributedText_ ? attributedText_->string : text_;
}

void UILabel::setText(std::string text) {
  text_ = std::move(text);
  attributedText_.reset();
  setNeedsLayout();
}

void UILabel::setAttributedText(AttributedString text) {
  text_.clear();
  attributedText_ = std::move(text);
  setNeedsLayout();
}

std::optional<CGSize> UILabel::intrinsicContentSize() const {
  return font.sizeOfText(text(), numberOfLines, preferredMaxLayoutWidth);
}

void UILabel::fillSnapshot(ViewSnapshot& node) const {
  UIView::fillSnapshot(node);
  // With an attributed text, the font of the text's start stands for the whole text; each coloured
  // range keeps its colour.
  const AttributedString* rich = attributedText_ ? &*attributedText_ : nullptr;
  setSnapshotText(node, text(), rich ? rich->fontAt(0).value_or(font) : font,
                  rich ? rich->colorAt(0).value_or(textColor) : textColor, textAlignment);
  if (rich) setSnapshotRuns(node, *rich);
}

}  // namespace VeskPlatform
