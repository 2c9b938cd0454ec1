#pragma once

#include <string>

namespace VeskAPI {

// Marketing name of a hardware model code; a code not in the table comes back unchanged.
std::string marketingName(const std::string& modelCode);

}  // namespace VeskAPI
