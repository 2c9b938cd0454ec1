#pragma once

#include <chrono>
#include <string>

namespace VeskAPI {

// Appends toISO8601(date) to `out` without a temporary text (log lines are built this way).
void appendISO8601(std::string& out, std::chrono::system_clock::time_point date);

}  // namespace VeskAPI
