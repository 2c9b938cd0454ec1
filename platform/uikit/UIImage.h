#pragma once

#include <optional>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/uikit/UIColor.h"

namespace VeskPlatform {

// A headless image: a PNG file read from disk, or a solid colour. Sizes are in points.
struct VESKPLATFORM_EXPORT UIImage {
  std::optional<std::string> filePath;  // the PNG file the image was read from
  std::optional<UIColor> fillColor;     // the colour of a solid image
  double width = 0;
  double height = 0;

  // Reads a PNG file; nothing when the file is missing, unreadable or not a PNG image.
  static std::optional<UIImage> contentsOfFile(const std::string& path);
  // A solid image of the given size filled with `color`.
  static UIImage filled(const UIColor& color, double width = 1, double height = 1);
};

}  // namespace VeskPlatform
