#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/uikit/UIColor.h"
#include "VeskPlatform/uikit/UIFont.h"

namespace VeskPlatform {

// A text with coloured ranges, fonts and links, as the headless labels and text views show it.
// Ranges are UTF-8 byte offsets.
struct VESKPLATFORM_EXPORT AttributedString {
  struct ColorRange {
    std::size_t location = 0;
    std::size_t length = 0;
    UIColor foregroundColor;
    bool operator==(const ColorRange& o) const {
      return location == o.location && length == o.length && foregroundColor == o.foregroundColor;
    }
  };
  struct FontRange {
    std::size_t location = 0;
    std::size_t length = 0;
    UIFont font;
  };
  // A range that is a link: tapping it opens `url` (the address text unchanged).
  struct LinkRange {
    std::size_t location = 0;
    std::size_t length = 0;
    std::string url;
    bool operator==(const LinkRange& o) const {
      return location == o.location && length == o.length && url == o.url;
    }
  };

  std::string string;
  std::vector<ColorRange> foregroundColors;  // in the order they were added
  std::vector<FontRange> fonts;              // in the order they were added
  std::vector<LinkRange> links;              // in the order they were added

  // The link covering byte `offset`, the latest added first; nothing outside every link.
  std::optional<LinkRange> linkAt(std::size_t offset) const {
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
      if (offset >= it->location && offset - it->location < it->length) return *it;
    }
    return std::nullopt;
  }
  // The colour in force at byte `offset`, the latest added range first.
  std::optional<UIColor> colorAt(std::size_t offset) const {
    for (auto it = foregroundColors.rbegin(); it != foregroundColors.rend(); ++it) {
      if (offset >= it->location && offset - it->location < it->length) return it->foregroundColor;
    }
    return std::nullopt;
  }
  // The font in force at byte `offset`, the latest added range first.
  std::optional<UIFont> fontAt(std::size_t offset) const {
    for (auto it = fonts.rbegin(); it != fonts.rend(); ++it) {
      if (offset >= it->location && offset - it->location < it->length) return it->font;
    }
    return std::nullopt;
  }
};

}  // namespace VeskPlatform
