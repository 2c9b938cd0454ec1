#include "platform/uikit/UILabel.h"

#include "platform/uikit/SnapshotColour.h"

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
  node.text = text();
  node.textColor = snapshotColour(textColor);
  node.fontSize = font.pointSize;
  node.boldFont = font.bold;
  if (attributedText_ && !attributedText_->string.empty()) {
    // The look of the text's start stands for the whole line.
    if (auto c = attributedText_->colorAt(0)) node.textColor = snapshotColour(*c);
    if (auto f = attributedText_->fontAt(0)) {
      node.fontSize = f->pointSize;
      node.boldFont = f->bold;
    }
  }
  node.alignment = snapshotAlignment(static_cast<int>(textAlignment));
}

}  // namespace VeskPlatform
