#pragma once

#include "platform/uikit/UIColor.h"

namespace VeskAPI {

// The colours every China page draws with. Each is made once, on first use, and kept for the
// process; any thread may read them.
const VeskPlatform::UIColor& kThemeColor();       // primary buttons, selected tabs, links
const VeskPlatform::UIColor& kThemeLightColor();  // background of secondary buttons
const VeskPlatform::UIColor& kTextColor();        // input text, unselected tabs, list rows
const VeskPlatform::UIColor& kHintColor();        // placeholders, hints, the disabled code button
const VeskPlatform::UIColor& kFieldBackgroundColor();  // background of input rows
const VeskPlatform::UIColor& kLineColor();             // separator lines

}  // namespace VeskAPI
