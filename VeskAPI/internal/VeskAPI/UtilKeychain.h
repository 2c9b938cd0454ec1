#pragma once

#include "VeskAPI/UtilDevice.h"
#include "platform/foundation/Keychain.h"

namespace VeskAPI::Util {

// The core's own handles on the app's keychain item store and the first-activation flag; games
// and modules read the device values of UtilDevice.h instead. keychain() stays exported for the
// module tests, which seed the device identifier through the shared core.

// A keychain handle for service = main bundle identifier ("" when none); a new one per use.
VESKAPI_EXPORT VeskPlatform::Keychain keychain();
// Overrides the first-activation flag that initActiveStatus() set.
void setFirstActive(bool value);

}  // namespace VeskAPI::Util
