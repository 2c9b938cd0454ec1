#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The app's embedded provisioning profile ("embedded.mobileprovision" in the main bundle), decoded
// from the property list inside its signed envelope. Development, ad-hoc and enterprise builds
// carry one; store builds do not.
struct MobileProvision {
  struct Entitlements {
    std::vector<std::string> keychainAccessGroups;  // "keychain-access-groups"; empty when missing
    bool getTaskAllow = false;                      // "get-task-allow"; false when missing
  };

  std::string name;                                      // "Name"
  std::string appIDName;                                 // "AppIDName"
  std::vector<std::string> platform;                     // "Platform"
  std::optional<bool> isXcodeManaged;                    // "IsXcodeManaged"
  std::chrono::system_clock::time_point creationDate;    // "CreationDate"
  std::chrono::system_clock::time_point expirationDate;  // "ExpirationDate"
  Entitlements entitlements;                             // "Entitlements"

  // The profile of the main bundle, or nothing (no profile, unreadable, or not a valid profile).
  static std::optional<MobileProvision> read();
  // Decodes the bytes of a profile file: the property list is cut out of the envelope between the
  // first "<plist" and the next "</plist>". Never fails on truncated or binary input; gives
  // nothing.
  static std::optional<MobileProvision> decode(const std::string& fileBytes);
};

}  // namespace VeskAPI
