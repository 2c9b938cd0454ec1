/*
 * Turns a toolkit colour and a numeric text alignment into the snapshot's own types, passing the
 * four colour channels on unscaled.
 */
#pragma once

#include "platform/uikit/UIColor.h"
#include "platform/uikit/ViewSnapshot.h"

namespace VeskPlatform {

// The snapshot's colour for a toolkit colour.
inline ViewSnapshot::Colour snapshotColour(const UIColor& c) {
  return {c.red, c.green, c.blue, c.alpha};
}

inline ViewSnapshot::Alignment snapshotAlignment(int alignment) {
  switch (alignment) {
    case 1: return ViewSnapshot::Alignment::left;
    case 2: return ViewSnapshot::Alignment::centre;
    case 3: return ViewSnapshot::Alignment::right;
    // Any other number, negative ones included, becomes natural.
    default: return ViewSnapshot::Alignment::natural;
  }
}

}  // namespace VeskPlatform
