#pragma once

#include <string>

#include "platform/kits/VeskKitsExport.h"

namespace VeskPlatform::KitIdentifiers {

// 32 random lower-case hexadecimal digits (128 bits from the system's random source).
VESKKITS_EXPORT std::string randomHex128();
// The same 128 bits written in UUID form: 8-4-4-4-12 digits.
VESKKITS_EXPORT std::string randomUUID();

}  // namespace VeskPlatform::KitIdentifiers
