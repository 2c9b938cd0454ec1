#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// What a page looks like once laid out: one node per visible view, frames in the page's own
// coordinates (points, origin top left), with what a drawing or a text outline needs. Made by
// UIView::snapshot() from the resolved view tree; read by the outline printer and the picture
// renderer. Plain data, copyable, any thread.
struct VESKPLATFORM_EXPORT ViewSnapshot {
  struct Colour {
    double red = 0, green = 0, blue = 0, alpha = 0;  // 0..1
  };
  struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
  };

  std::string kind;  // the view's class name, e.g. "UILabel", "CommonButton"
  std::string name;  // the view's accessibility identifier, empty when none
  Rect frame;        // in the snapshot root's coordinates
  double alpha = 1;  // the view's own alpha times its ancestors'
  std::optional<Colour> backgroundColor;
  double cornerRadius = 0;
  double borderWidth = 0;
  std::optional<Colour> borderColor;

  // Visible text (labels, button titles for their current state, text fields, text views). A
  // secure text field's text is never here: its characters appear as "•".
  std::string text;
  std::string placeholder;  // a text field's placeholder when it holds no text
  // Where the text (or placeholder) is laid out, when not in the whole frame: a text field's box
  // less the views at its sides. In the snapshot root's coordinates, like `frame`.
  std::optional<Rect> textFrame;
  std::optional<Colour> textColor;
  double fontSize = 0;  // points; 0 when the view shows no text
  bool boldFont = false;
  enum class Alignment { natural, left, centre, right } alignment = Alignment::natural;
  // Parts of `text` in colours of their own (an attributed text's coloured ranges: links, marked
  // words), as byte ranges of `text`, in order and not overlapping; the rest is in `textColor`.
  struct TextRun {
    std::size_t location = 0;
    std::size_t length = 0;
    Colour colour;
  };
  std::vector<TextRun> textRuns;

  // An image shown by the view: a file of the resource bundle, or a solid colour.
  std::string imagePath;
  std::optional<Colour> imageColour;

  // Control state, for outlines and pictures.
  bool enabled = true;
  bool selected = false;

  std::vector<ViewSnapshot> children;  // in drawing order (back to front)
};

}  // namespace VeskPlatform
