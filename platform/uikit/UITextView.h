#pragma once

#include <memory>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/foundation/URL.h"
#include "VeskPlatform/uikit/AttributedString.h"
#include "VeskPlatform/uikit/UILabel.h"
#include "VeskPlatform/uikit/UIView.h"

namespace VeskPlatform {

class UITextView;

// What a text view asks its owner when a link is tapped.
class VESKPLATFORM_EXPORT UITextViewDelegate {
 public:
  virtual ~UITextViewDelegate() = default;
  // False: the owner handled the link and nothing is opened.
  virtual bool shouldInteractWithURL(UITextView&, const URL& url, std::size_t location,
                                     std::size_t length) {
    return true;
  }
};

// A block of text whose attributed ranges may be links (AttributedString::links). Tapping a link
// asks the delegate (held weakly), then opens the address through UIApplication, which records it.
// Not editable in this stand-in. Main thread only.
class VESKPLATFORM_EXPORT UITextView : public UIView {
 public:
  using UIView::UIView;
  std::string typeName() const override { return "UITextView"; }

  const AttributedString& attributedText() const { return text_; }
  void setAttributedText(AttributedString text) { text_ = std::move(text); }
  const std::string& text() const { return text_.string; }
  void setText(std::string text) { text_ = AttributedString{std::move(text), {}, {}, {}}; }

  UIFont font = UIFont::systemFont(12);
  UIColor textColor{0, 0, 0, 1};
  NSTextAlignment textAlignment = NSTextAlignment::natural;
  bool editable = false;
  bool selectable = true;
  CGPoint contentOffset;

  void setDelegate(std::weak_ptr<UITextViewDelegate> delegate) { delegate_ = std::move(delegate); }

  // Taps the link whose text is `linkText` (its first occurrence that is a link). True when a link
  // was found (whether or not it was opened).
  bool tapLink(const std::string& linkText);
  // Taps the character at byte `offset`; true when it is inside a link.
  bool tapCharacter(std::size_t offset);

  std::optional<CGSize> intrinsicContentSize() const override;

 protected:
  void fillSnapshot(ViewSnapshot& node) const override;

 private:
  AttributedString text_;
  std::weak_ptr<UITextViewDelegate> delegate_;
};

}  // namespace VeskPlatform
