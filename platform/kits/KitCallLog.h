#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/kits/VeskKitsExport.h"

namespace VeskPlatform {

// "2024-03-01T00:05:09.042Z": the clock's wall time in UTC with milliseconds.
VESKKITS_EXPORT std::string utcTimestamp();

// What the partner-kit stand-ins were asked to do. Each call a kit receives is one record
// {"time", "kit", "call", "args"}: appended as a JSON line to <app root>/Library/Kits/<kit>.jsonl
// (mode 0600, folder 0700) so a person can read what a session sent to each partner, and kept in
// memory (the latest 256 per kit) for tests and the demo. Keys and secrets a kit receives are
// recorded only as "<set>" by the kit that records them, and addresses with their query values
// masked (maskedUrl): a return address carries an authorisation code, a deep link a click id.
// Thread-safe: kits are called from any thread.
class VESKKITS_EXPORT KitCallLog {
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

  // An address as a kit records it: scheme, host, path and the names of its query items as they
  // are; the value of every query item (and every item without a name), the fragment's values in
  // the same way, and a user name and password before the host, as "<set>". An empty value stays
  // empty: "game://open?clickid=c-1&x=" gives "game://open?clickid=<set>&x=".
  static std::string maskedUrl(const std::string& address);
  // A copy of `value` in which every text that holds an address ("scheme://...") is masked the
  // same way, at any depth (launch options carry the address the app was opened with).
  static nlohmann::json maskedUrls(const nlohmann::json& value);
};

}  // namespace VeskPlatform
