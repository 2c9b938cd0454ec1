#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// "2024-03-01T00:05:09.042Z": the clock's wall time in UTC with milliseconds.
VESKPLATFORM_EXPORT std::string utcTimestamp();

// What the partner-kit stand-ins were asked to do. Each call a kit receives is one record
// {"time", "kit", "call", "args"}: appended as a JSON line to <app root>/Library/Kits/<kit>.jsonl
// (mode 0600, folder 0700) so a person can read what a session sent to each partner, and kept in
// memory (the latest 256 per kit) for tests and the demo. Keys and secrets a kit receives are
// recorded only as "<set>" by the kit that records them. Thread-safe: kits are called from any
// thread.
class VESKPLATFORM_EXPORT KitCallLog {
 public:
  static constexpr std::size_t kRecordLimit = 256;

  static void record(const std::string& kit, const std::string& call,
                     nlohmann::json args = nlohmann::json::object());
  // The records of one kit, oldest first; of every kit when `kit` is empty (in call order).
  static std::vector<nlohmann::json> calls(const std::string& kit = "");
  // "<call>" for each record of the kit: the order of calls at a glance.
  static std::vector<std::string> callNames(const std::string& kit);
  // Forgets what is in memory (tests); the files stay.
  static void reset();
  static std::string filePath(const std::string& kit);
};

}  // namespace VeskPlatform
