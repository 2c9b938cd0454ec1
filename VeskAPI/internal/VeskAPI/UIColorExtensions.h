#pragma once

#include <string>

#include "VeskAPI/VeskExport.h"
#include "platform/uikit/UIColor.h"

namespace VeskAPI {

// The colour written as a hexadecimal text: "#rrggbb", "rrggbb", "#rgb" or "rgb" (each digit of
// the short form doubled), upper- or lower-case digits, with the given alpha. Only one leading "#"
// is dropped. Any other text, including one holding a character that is not a hexadecimal digit,
// gives white with alpha 0 (fully transparent) whatever the alpha argument. Any thread.
VeskPlatform::UIColor colorWithHex(const std::string& hex, double alpha);

}  // namespace VeskAPI
