#include "China/View/Base/PaddingLabel.h"

#include <algorithm>

namespace VeskAPI {

VeskPlatform::CGRect PaddingLabel::textRect() const {
  const auto box = bounds();
  return {box.x + leftInset, box.y + topInset, box.width - leftInset - rightInset,
          box.height - topInset - bottomInset};
}

std::optional<VeskPlatform::CGSize> PaddingLabel::intrinsicContentSize() const {
  auto size = UILabel::intrinsicContentSize().value_or(VeskPlatform::CGSize{});
  size.width += leftInset + rightInset;
  size.height += topInset + bottomInset;
  return size;
}

void PaddingLabel::layoutSubviews() {
  UILabel::layoutSubviews();
  // Multi-line text wraps inside the padding. A label narrower than its insets gets no wrapping
  // width rather than a negative one.
  preferredMaxLayoutWidth = std::max(0.0, bounds().width - (leftInset + rightInset));
}

}  // namespace VeskAPI
