#pragma once

#include <optional>
#include <string>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The two analytics events every step is tracked under: initialisation, login, account and role
// steps under "sdk_login", payment steps under "sdk_pay". The raw value is the event's name.
enum class ThinkingEventType { LOGIN_PROCESS_EVENT, PAY_PROCESS_EVENT };

// "sdk_login", "sdk_pay".
const char* rawValue(ThinkingEventType type);
// The type whose raw value is exactly `raw`; nothing for any other text.
std::optional<ThinkingEventType> thinkingEventTypeFromRaw(const std::string& raw);

}  // namespace VeskAPI
