#pragma once

#include <cstdint>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The game's start-up options. Only the Global flavour reads them, and only the two toast fields;
// the log and StoreKit fields are accepted and have no effect.
class VESKAPI_EXPORT DaduDIDOptions {
 public:
  static constexpr bool DEFAULT_TOAST_ENABLED = true;
  static constexpr std::int64_t DEFAULT_TOAST_DURATION_SECONDS = 2;

  bool toastEnabled = DEFAULT_TOAST_ENABLED;
  std::int64_t toastDurationSeconds = DEFAULT_TOAST_DURATION_SECONDS;
  bool logCollectEnabled = false;
  bool logFileEnabled = false;
  bool storeKit2Enabled = false;
};

}  // namespace VeskAPI
