#pragma once

#include <algorithm>
#include <iterator>
#include <set>
#include <string>

#include "platform/uikit/AttributedString.h"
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
    case NSTextAlignment::left:
      node.alignment = ViewSnapshot::Alignment::left;
      break;
    case NSTextAlignment::center:
      node.alignment = ViewSnapshot::Alignment::centre;
      break;
    case NSTextAlignment::right:
      node.alignment = ViewSnapshot::Alignment::right;
      break;
    default:
      node.alignment = ViewSnapshot::Alignment::natural;
      break;
  }
}

// Puts the coloured ranges of an attributed text into a snapshot node as runs that do not overlap:
// where ranges overlap, the one added last gives the colour, as the text shows it.
inline void setSnapshotRuns(ViewSnapshot& node, const AttributedString& text) {
  const std::size_t size = text.string.size();
  std::set<std::size_t> edges{0, size};
  for (const auto& range : text.foregroundColors) {
    edges.insert(std::min(range.location, size));
    edges.insert(std::min(range.location + std::min(range.length, size), size));
  }
  node.textRuns.clear();
  for (auto it = edges.begin(); it != edges.end() && std::next(it) != edges.end(); ++it) {
    const std::size_t from = *it, to = *std::next(it);
    if (from >= to) continue;
    if (auto colour = text.colorAt(from)) {
      node.textRuns.push_back({from, to - from, snapshotColour(*colour)});
    }
  }
}

}  // namespace VeskPlatform
