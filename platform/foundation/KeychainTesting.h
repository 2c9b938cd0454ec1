#pragma once

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// For tests: a keychain that is locked or broken.
struct VESKPLATFORM_EXPORT KeychainTesting {
  // While false, every keychain operation fails as unavailable (KeychainError::unavailable).
  static void setAvailable(bool available);
};

}  // namespace VeskPlatform
