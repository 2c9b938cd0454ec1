#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace VeskAPI {

// The keychain items of the China user state ("token", "save_user_infos"). Earlier installs kept
// them in clear text in user defaults; reading an item moves such a copy into the keychain store.
// Main thread (start-up), like every writer of the user state.
class CHUserStore {
 public:
  CHUserStore() = delete;

  // Turns a legacy user-defaults value into the item's text; nothing when the value is not of the
  // kind that key held, which is then left where it is.
  using LegacyReader = std::function<std::optional<std::string>(const nlohmann::json&)>;

  // The item's text, or nothing when there is none. A legacy copy in user defaults is deleted when
  // the keychain already holds the item; else it is the value read, written into the keychain and
  // deleted from user defaults only once that write succeeded (so a failing store loses nothing).
  static std::optional<std::string> read(const std::string& key, const LegacyReader& legacy);
};

}  // namespace VeskAPI
