#pragma once

#include <optional>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/uikit/AttributedString.h"
#include "VeskPlatform/uikit/UIFont.h"
#include "VeskPlatform/uikit/UIView.h"

namespace VeskPlatform {

// A text on the page. Setting `text` drops an attributed text and the other way round: the label
// shows one or the other. Its intrinsic size is the text's size in the simple metrics of UIFont,
// wrapped at preferredMaxLayoutWidth when that is set. Main thread only.
class VESKPLATFORM_EXPORT UILabel : public UIView {
 public:
  using UIView::UIView;
  std::string typeName() const override { return "UILabel"; }

  const std::string& text() const;
  void setText(std::string text);
  const std::optional<AttributedString>& attributedText() const { return attributedText_; }
  void setAttributedText(AttributedString text);

  UIFont font = UIFont::systemFont(17);
  UIColor textColor{0, 0, 0, 1};
  NSTextAlignment textAlignment = NSTextAlignment::natural;
  int numberOfLines = 1;  // 0: as many as the text needs
  double preferredMaxLayoutWidth = 0;

  std::optional<CGSize> intrinsicContentSize() const override;

 protected:
  void fillSnapshot(ViewSnapshot& node) const override;

 private:
  std::string text_;
  std::optional<AttributedString> attributedText_;
};

}  // namespace VeskPlatform
