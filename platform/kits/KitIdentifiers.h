#pragma once

#include <string>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform::KitIdentifiers {

// 32 random lower-case hexadecimal digits (128 bits from the system's random source).
VESKPLATFORM_EXPORT std::string randomHex128();
// The same 128 bits written in UUID form: 8-4-4-4-12 digits.
VESKPLATFORM_EXPORT std::string randomUUID();

}  // namespace VeskPlatform::KitIdentifiers
