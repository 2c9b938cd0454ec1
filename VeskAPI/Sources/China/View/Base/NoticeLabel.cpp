/*
 * Joins several text pieces into one attributed label and keeps its wrapping width in step with
 * the view that lays it out.
 */
#include "China/View/Base/NoticeLabel.h"

#include "China/View/Base/PageColors.h"
#include "VeskAPI/StringExtensions.h"

namespace VeskAPI {

std::shared_ptr<VeskPlatform::UILabel> makeNoticeLabel(const std::vector<NoticeLine>& lines) {
  VeskPlatform::AttributedString notice;
  for (const auto& line : lines) {
    auto piece = addAttribute(line.text, line.highlights, kThemeColor());
    // Highlight ranges count from the start of their own piece, so the length is taken before
    // appending: after a 12-byte first piece, a highlight at 3 in the second lands at 15.
    const std::size_t offset = notice.string.size();
    notice.string += piece.string;
    for (auto range : piece.foregroundColors) {
      range.location += offset;
      notice.foregroundColors.push_back(range);
    }
  }
  auto label = std::make_shared<VeskPlatform::UILabel>();
  label->accessibilityIdentifier = "tipLabel";
  label->font = VeskPlatform::UIFont::systemFont(10);
  label->textColor = kHintColor();
  label->numberOfLines = 0;
  label->setAttributedText(std::move(notice));
  return label;
}

void wrapNoticeAtWidthOf(VeskPlatform::UIView& owner, VeskPlatform::UILabel& notice) {
  const double width = owner.bounds().width;
  // Without this early return the layout call below would recurse without end.
  if (notice.preferredMaxLayoutWidth == width) return;
  notice.preferredMaxLayoutWidth = width;
  owner.layoutIfNeeded();  // calls this again, with the width already set
}

}  // namespace VeskAPI
