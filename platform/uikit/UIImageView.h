#pragma once

#include <optional>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/uikit/UIButton.h"
#include "VeskPlatform/uikit/UIImage.h"
#include "VeskPlatform/uikit/UIView.h"

namespace VeskPlatform {

// Shows one image (a file of the resource bundle or a solid colour), or nothing. Its intrinsic
// size is the image's size. Main thread only.
class VESKPLATFORM_EXPORT UIImageView : public UIView {
 public:
  using UIView::UIView;
  explicit UIImageView(std::optional<UIImage> image) : image(std::move(image)) {}
  std::string typeName() const override { return "UIImageView"; }

  std::optional<UIImage> image;
  UIViewContentMode contentMode = UIViewContentMode::scaleToFill;

  // The image `name` (a PNG file, ".png" added when missing) from the folder `bundlePath`;
  // nothing when it is missing or not a PNG image.
  static std::optional<UIImage> imageNamed(const std::string& bundlePath, const std::string& name);

  std::optional<CGSize> intrinsicContentSize() const override;

 protected:
  void fillSnapshot(ViewSnapshot& node) const override;
};

}  // namespace VeskPlatform
