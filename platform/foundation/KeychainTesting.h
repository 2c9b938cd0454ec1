#pragma once

#include <memory>

#include "VeskPlatform/VeskPlatformExport.h"
#include "platform/foundation/Clock.h"

namespace VeskPlatform {

// For tests: a keychain that is locked or broken, and the time its reads go by.
struct VESKPLATFORM_EXPORT KeychainTesting {
  // While false, every keychain operation fails as unavailable (KeychainError::unavailable).
  static void setAvailable(bool available);
  // While set, a read judges whether the store file's stamp has settled (some seconds after the
  // file's last change, when the stamp alone stands for the bytes) by this clock's wall time, not
  // the system's: a test moves it past a change of the file, to the edge, without waiting. Null
  // goes back to the system's time.
  static void setStampClock(std::shared_ptr<const Clock> clock);
};

}  // namespace VeskPlatform
