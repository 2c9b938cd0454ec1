/*
 * Turns bundle image names into PNG images, sizes the view by its image and adds that image's path
 * or colour to the snapshot.
 */
#include "platform/uikit/UIImageView.h"

#include "platform/uikit/SnapshotColour.h"

namespace VeskPlatform {

std::optional<UIImage> UIImageView::imageNamed(const std::string& bundlePath,
                                               const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos) return std::nullopt;
  std::string file = name;
  // The length test keeps size() - 4 from wrapping; case counts, so "a.PNG" becomes "a.PNG.png".
  if (file.size() < 4 || file.compare(file.size() - 4, 4, ".png") != 0) file += ".png";
  return UIImage::contentsOfFile(bundlePath + "/" + file);
}

std::optional<CGSize> UIImageView::intrinsicContentSize() const {
  if (!image) return CGSize{0, 0};
  return CGSize{image->width, image->height};
}

void UIImageView::fillSnapshot(ViewSnapshot& node) const {
  UIView::fillSnapshot(node);
  // With no image, both fields stay as the base call left them.
  if (image) {
    if (image->filePath) node.imagePath = *image->filePath;
    if (image->fillColor) node.imageColour = snapshotColour(*image->fillColor);
  }
}

}  // namespace VeskPlatform
