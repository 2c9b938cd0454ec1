#pragma once

#include <optional>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"
#include "platform/uikit/ViewSnapshot.h"

namespace VeskPlatform {

// Draws a laid-out page (a ViewSnapshot tree) to a PNG picture, so that a person can look at a
// screen: backgrounds, borders and images rounded by each view's corner radius, texts (or a text
// field's placeholder, lighter) in their frames, children on top of their parents. The canvas is
// the root frame's size times `scale` pixels, the root's origin at its top left; what lies outside
// the root's rounded corners stays transparent. Drawn with cairo, texts with pango (any script the
// installed fonts cover, Chinese included). Any thread; never throws.
//
// The PNG file's bytes, or nothing (and the reason in `error`) when the root has no drawable size,
// the canvas would be too large or drawing fails.
VESKPLATFORM_EXPORT std::optional<std::string> renderPngData(const ViewSnapshot& root,
                                                             double scale = 2.0,
                                                             std::string* error = nullptr);

// Writes the picture to `path` atomically (a temporary copy renamed over it), mode 0644. The folder
// must exist; false and the reason in `error` otherwise, or when drawing or writing fails.
VESKPLATFORM_EXPORT bool renderPng(const ViewSnapshot& root, const std::string& path,
                                   double scale = 2.0, std::string* error = nullptr);

}  // namespace VeskPlatform
