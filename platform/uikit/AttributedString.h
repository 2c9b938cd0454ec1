#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/uikit/UIColor.h"

namespace VeskPlatform {

// A text with coloured ranges, as the headless labels show it. Ranges are UTF-8 byte offsets.
struct AttributedString {
  struct ColorRange {
    std::size_t location = 0;
    std::size_t length = 0;
    UIColor foregroundColor;
    bool operator==(const ColorRange& o) const {
      return location == o.location && length == o.length && foregroundColor == o.foregroundColor;
    }
  };

  std::string string;
  std::vector<ColorRange> foregroundColors;  // in the order they were added
};

}  // namespace VeskPlatform
