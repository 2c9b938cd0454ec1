#pragma once

#include <string>

#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/ViewSnapshot.h"

namespace VeskPlatform {

// Helpers of the views that fill snapshot nodes.

// The snapshot's colour for a toolkit colour.
inline ViewSnapshot::Colour snapshotColour(const UIColor& c) {
  return {c.red, c.green, c.blue, c.alpha};
}

// Puts a shown text and its look into a snapshot node.
inline void setSnapshotText(ViewSnapshot& node, std::string text, const UIFont& font,
                            const UIColor& colour, NSTextAlignment alignment) {
  node.text = std::move(text);
  node.textColor = snapshotColour(colour);
  node.fontSize = font.pointSize;
  node.boldFont = font.bold;
  switch (alignment) {
    case NSTextAlignment::left: node.alignment = ViewSnapshot::Alignment::left; break;
    case NSTextAlignment::center: node.alignment = ViewSnapshot::Alignment::centre; break;
    case NSTextAlignment::right: node.alignment = ViewSnapshot::Alignment::right; break;
    default: node.alignment = ViewSnapshot::Alignment::natural; break;
  }
}

}  // namespace VeskPlatform
