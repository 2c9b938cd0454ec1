#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VeskEmulator/Emulator.h"
#include "platform/uikit/ProgressHUDTesting.h"

namespace VeskTesting {

// How often the loading indicator has been hidden so far. The Passport call layer hides it once
// per reply, in the same main-queue task that hands the reply on, so a count that grew means the
// reply has been handled.
inline std::size_t hudOperations(VeskPlatform::ProgressHUDTesting::Operation::Kind kind) {
  std::size_t count = 0;
  for (const auto& op : VeskPlatform::ProgressHUDTesting::history()) {
    if (op.kind == kind) ++count;
  }
  return count;
}
inline std::size_t hudDismissals() {
  return hudOperations(VeskPlatform::ProgressHUDTesting::Operation::Kind::dismiss);
}

// The decrypted parameters of the Passport requests for exactly `word` (a prefix alone would also
// take "bindPhoneCaptcha" for "bindPhone"), oldest first.
inline std::vector<nlohmann::json> passportRequests(const VeskEmulator::Emulator& emulator,
                                                    const std::string& word) {
  const std::string path = "/passport/v3/" + word;
  std::vector<nlohmann::json> out;
  for (const auto& seen : emulator.requests(path)) {
    if (seen.path == path) out.push_back(seen.params);
  }
  return out;
}

}  // namespace VeskTesting
