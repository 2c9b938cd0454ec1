#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/UILabel.h"

namespace VeskAPI {

// One piece of a notice: its text and the parts of it shown in the theme colour.
struct NoticeLine {
  std::string text;
  std::vector<std::string> highlights;
};

// The small notice under the user centre's tabs ("tipLabel"): system font 10 in the hint colour,
// as many lines as the text needs, showing the pieces one after the other, each with its
// highlights. Main thread only.
std::shared_ptr<VeskPlatform::UILabel> makeNoticeLabel(const std::vector<NoticeLine>& lines);

// Wraps `notice` at the width of `owner`, the view that lays it out, from owner's layoutSubviews():
// the layout pass has already placed the notice with its height at the wrapping width it had
// then, so when the width changes the owner is laid out once more and the notice gets the height
// of its lines at the new width.
void wrapNoticeAtWidthOf(VeskPlatform::UIView& owner, VeskPlatform::UILabel& notice);

}  // namespace VeskAPI
