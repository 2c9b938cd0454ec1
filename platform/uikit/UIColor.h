#pragma once

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// An RGBA colour, components from 0 to 1.
struct VESKPLATFORM_EXPORT UIColor {
  double red = 0, green = 0, blue = 0, alpha = 1;
  bool operator==(const UIColor& o) const {
    return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
  }
};

}  // namespace VeskPlatform
