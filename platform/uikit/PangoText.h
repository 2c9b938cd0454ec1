#pragma once

#include <future>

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

// A phone has its system fonts loaded before an app starts. Here the first text measured pays for
// fontconfig's set-up and the loading of the faces, and the first text of each font for its
// metrics and first glyphs, on the thread that asked: most often the main thread, inside a frame.
// The first call starts a thread that loads the regular and the bold face once, then lays a line
// out in each font the first dialogs and pages show, so that they find them ready; later calls do
// nothing. Called as the app's window appears. Any thread. The future is ready once the faces are
// loaded (in a child forked meanwhile, never); the layouts follow on the same thread, which a fork
// and the process's end wait for.
VESKPLATFORM_EXPORT std::shared_future<void> warmUpTextMeasure();

}  // namespace VeskPlatform
