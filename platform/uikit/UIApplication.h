#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/foundation/URL.h"

namespace VeskPlatform {

// The running application: opens addresses outside the app. Headless: an opened address is
// recorded (and printed by hosts that want to), not shown. Web addresses (http, https) can always
// be opened; other schemes only once a host registers them (an installed app that handles them).
class VESKPLATFORM_EXPORT UIApplication {
 public:
  static UIApplication& shared();

  bool canOpenURL(const URL& url) const;
  // Records the address when it can be opened; `options` is what the caller passed.
  void open(const URL& url, const nlohmann::json& options = nlohmann::json::object());

  void registerScheme(const std::string& scheme);
  std::vector<std::string> openedURLs() const;

  // The platform's own sources reach the application's state through it.
  struct Access;

 private:
  friend struct Access;
  UIApplication() = default;
  mutable std::mutex mutex_;
  std::set<std::string> schemes_;
  std::vector<std::string> opened_;
};

}  // namespace VeskPlatform
