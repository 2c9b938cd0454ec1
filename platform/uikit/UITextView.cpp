/*
 * Resolves taps on links in attributed text and reports the text's size and look. A tap by link
 * text is turned into a byte offset and passed on to the tap by offset, which asks the delegate
 * before the application opens the address.
 */
#include "platform/uikit/UITextView.h"

#include "platform/uikit/SnapshotLook.h"
#include "platform/uikit/UIApplication.h"

namespace VeskPlatform {

bool UITextView::tapLink(const std::string& linkText) {
  if (linkText.empty()) return false;
  // The same words may occur earlier as plain text, so the search moves on one byte at a time
  // until a match starts inside a link.
  for (auto at = text_.string.find(linkText); at != std::string::npos;
       at = text_.string.find(linkText, at + 1)) {
    if (text_.linkAt(at)) return tapCharacter(at);
  }
  return false;
}

bool UITextView::tapCharacter(std::size_t offset) {
  auto link = text_.linkAt(offset);
  if (!link) return false;
  if (!selectable || !userInteractionEnabled || !isVisible()) return true;
  // Holds the view while the delegate runs, as the delegate may drop the last other reference.
  auto keep = weak_from_this().lock();
  const auto url = URL::make(link->url);
  if (!url) return true;  // not an address: nothing to open
  if (auto d = delegate_.lock();
      d && !d->shouldInteractWithURL(*this, *url, link->location, link->length)) {
    return true;
  }
  UIApplication::shared().open(*url);
  return true;
}

std::optional<CGSize> UITextView::intrinsicContentSize() const {
  return font.sizeOfText(text_.string, 0, frame().width);
}

void UITextView::fillSnapshot(ViewSnapshot& node) const {
  UIView::fillSnapshot(node);
  setSnapshotText(node, text_.string, text_.fontAt(0).value_or(font),
                  text_.colorAt(0).value_or(textColor), textAlignment);
  setSnapshotRuns(node, text_);
}

}  // namespace VeskPlatform
