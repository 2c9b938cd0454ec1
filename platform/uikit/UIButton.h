#pragma once

#include <map>
#include <optional>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/uikit/UIControl.h"
#include "VeskPlatform/uikit/UIFont.h"
#include "VeskPlatform/uikit/UIImage.h"

namespace VeskPlatform {

enum class UIViewContentMode { scaleToFill, scaleAspectFit, scaleAspectFill, center };

// A button with a title, a title colour, an image and a background image per state. A state
// without its own value shows the normal state's (like the real one). Its intrinsic size is its
// title's size with the platform's title padding above and below (or its image's size, when it has
// no title) plus the content insets. Main thread only.
class VESKPLATFORM_EXPORT UIButton : public UIControl {
 public:
  using UIControl::UIControl;
  std::string typeName() const override { return "UIButton"; }

  void setTitle(const std::string& title, UIControlState state = UIControlState::normal);
  void setTitleColor(const UIColor& color, UIControlState state = UIControlState::normal);
  void setImage(std::optional<UIImage> image, UIControlState state = UIControlState::normal);
  void setBackgroundImage(std::optional<UIImage> image,
                          UIControlState state = UIControlState::normal);

  // The value for a state (falling back to normal); nothing when neither is set.
  std::optional<std::string> title(UIControlState state) const;
  std::optional<UIColor> titleColor(UIControlState state) const;
  std::optional<UIImage> image(UIControlState state) const;
  std::optional<UIImage> backgroundImage(UIControlState state) const;

  // What the button shows now, in its current state.
  std::string currentTitle() const;
  std::optional<UIColor> currentTitleColor() const { return titleColor(state()); }
  std::optional<UIImage> currentImage() const { return image(state()); }
  std::optional<UIImage> currentBackgroundImage() const { return backgroundImage(state()); }

  // Space above and below a title in the intrinsic size, in points.
  static constexpr double kTitleVerticalPadding = 6;

  UIFont titleFont = UIFont::systemFont(15);
  UIEdgeInsets contentEdgeInsets;
  UIViewContentMode imageContentMode = UIViewContentMode::scaleToFill;

  std::optional<CGSize> intrinsicContentSize() const override;

 protected:
  void fillSnapshot(ViewSnapshot& node) const override;

 private:
  std::map<UIControlState, std::string> titles_;
  std::map<UIControlState, UIColor> titleColors_;
  std::map<UIControlState, UIImage> images_;
  std::map<UIControlState, UIImage> backgroundImages_;
};

}  // namespace VeskPlatform
