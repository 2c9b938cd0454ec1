#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Milliseconds since 1970-01-01 00:00:00 UTC, rounded to the nearest integer (halves away from
// zero).
VESKAPI_EXPORT std::int64_t toMilliseconds(std::chrono::system_clock::time_point date);

// The time as "yyyy-MM-dd'T'HH:mm:ss.SSSZ" in the local time zone, Gregorian calendar, ASCII
// digits, the zone as a signed four-digit offset (e.g. "2024-03-01T08:05:09.042+0800").
// Thread-safe.
VESKAPI_EXPORT std::string toISO8601(std::chrono::system_clock::time_point date);

}  // namespace VeskAPI
