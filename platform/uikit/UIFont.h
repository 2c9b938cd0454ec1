#pragma once

#include <string>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/uikit/UIGeometry.h"

namespace VeskPlatform {

// How lines of text sit in their box.
enum class NSTextAlignment { natural, left, center, right };

// A system font: a size in points and whether it is bold.
//
// Texts are measured with the font that the pictures of pages draw them with (pango over
// fontconfig), so a label sized by its text shows all of it. Any thread.
struct VESKPLATFORM_EXPORT UIFont {
  // The families every text is set in, first found first: a face with Chinese and proportional
  // Latin letters (close to the phone's system font in width), else the system's sans face, which
  // falls back per character.
  static constexpr const char* family = "WenQuanYi Zen Hei,Sans";

  double pointSize = 17;
  bool bold = false;

  static UIFont systemFont(double size) { return {size, false}; }
  static UIFont boldSystemFont(double size) { return {size, true}; }

  // Height of one line of text (Latin and Chinese alike).
  double lineHeight() const;
  // Width of one line of UTF-8 text (the text is read as one line; no wrapping).
  double widthOfLine(const std::string& text) const;
  // Size of a text: one line per "\n"-separated part, at most `maxLines` lines (0: no limit),
  // lines wider than `maxWidth` (when above 0) wrap between words, or between characters where a
  // word is wider than the line. Whole points, rounded up.
  CGSize sizeOfText(const std::string& text, int maxLines = 1, double maxWidth = 0) const;

  bool operator==(const UIFont& o) const { return pointSize == o.pointSize && bold == o.bold; }
};

}  // namespace VeskPlatform
