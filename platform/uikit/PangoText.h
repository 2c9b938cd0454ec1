#pragma once

#include "VeskPlatform/VeskPlatformExport.h"
#include "platform/uikit/UIFont.h"
#include <pango/pangocairo.h>

namespace VeskPlatform {

// What the text measure of UIFont and the picture renderer share, so that a text measured for a
// layout takes exactly that width when drawn: the same font description, and a pango context that
// lays glyphs out independently of the drawing's scale (no hinted metrics, no rounded glyph
// positions). Any thread, each context on one thread at a time.

// The description of `font`: the generic sans family (fontconfig falls back per character, so
// Chinese is drawn with the installed CJK face), its weight and its size in points. Free it with
// pango_font_description_free.
VESKPLATFORM_EXPORT PangoFontDescription* newFontDescription(const UIFont& font);

// Sets `context` up for scale-independent layout.
VESKPLATFORM_EXPORT void prepareTextContext(PangoContext* context);

}  // namespace VeskPlatform
