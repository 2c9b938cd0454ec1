#pragma once

#include <string>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/uikit/UIGeometry.h"

namespace VeskPlatform {

// How lines of text sit in their box.
enum class NSTextAlignment { natural, left, center, right };

// A system font: a size in points and whether it is bold.
//
// Text metrics are a simple model, good enough for layouts that need a size from their text: each
// ASCII character is 0.6 x size wide, every other character (CJK, "•", ...) 1.0 x size; a line is
// 1.2 x size high. Bold text has the same metrics.
struct VESKPLATFORM_EXPORT UIFont {
  double pointSize = 17;
  bool bold = false;

  static UIFont systemFont(double size) { return {size, false}; }
  static UIFont boldSystemFont(double size) { return {size, true}; }

  double lineHeight() const { return pointSize * 1.2; }
  // Width of one line of UTF-8 text (the text is read as one line; no wrapping).
  double widthOfLine(const std::string& text) const;
  // Size of a text: one line per "\n"-separated part, at most `maxLines` lines (0: no limit),
  // lines wider than `maxWidth` (when above 0) wrap by whole characters.
  CGSize sizeOfText(const std::string& text, int maxLines = 1, double maxWidth = 0) const;

  bool operator==(const UIFont& o) const { return pointSize == o.pointSize && bold == o.bold; }
};

}  // namespace VeskPlatform
