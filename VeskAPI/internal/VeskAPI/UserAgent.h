#pragma once

#include <string>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The User-Agent text of the shared HTTP session,
//   "vesk-sdk-ios/2.6.18 (<app id>) app/<bundle id>/<app version> (<distribution>)
//    os/<os>/<os version> (<model code>)" (one line),
// with the app id of the app-bundle settings. Built on first use and kept for the process.
struct UserAgent {
  UserAgent() = delete;
  static std::string get();
};

}  // namespace VeskAPI
