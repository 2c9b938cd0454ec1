#pragma once

#include <optional>
#include <string>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The four logging categories; their raw values are the category loggers' labels.
enum class VeskLogCategory { Default, Login, Payment, Tracking };

// "DaduDID.Default", "DaduDID.Login", "DaduDID.Payment", "DaduDID.Tracking".
VESKAPI_EXPORT const char* rawValue(VeskLogCategory category);
// The category whose raw value is exactly `raw`; nothing for any other text.
VESKAPI_EXPORT std::optional<VeskLogCategory> veskLogCategoryFromRaw(const std::string& raw);

}  // namespace VeskAPI
