#pragma once

#include <string>
#include <string_view>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform::JSONEscape {

// Appends `text` as the content of a JSON string literal (without the quotation marks): quotation
// mark, reverse solidus and control characters escaped, ill-formed UTF-8 replaced by U+FFFD (so
// the result is always valid JSON), everything else, "/" and non-ASCII included, as is. Log lines
// are built with it: ASCII text is appended in runs without any copy.
VESKPLATFORM_EXPORT void appendContent(std::string& out, std::string_view text);
// The same enclosed in quotation marks.
VESKPLATFORM_EXPORT void appendString(std::string& out, std::string_view text);

}  // namespace VeskPlatform::JSONEscape
