/*
 * Turns a JSON text into an ordered list of pairs, each a request path and the fault set for it.
 * parseFaultScript walks the array and hands each object's members to readMember, which checks the
 * type and stores the value. The first bad entry ends the parse with a reason and no list, so a
 * script is taken whole or not at all.
 */
#include <limits>

#include "VeskEmulator/Emulator.h"
#include "platform/foundation/JSONText.h"

namespace VeskEmulator {

namespace {

// Reads one member of a fault; false (with the reason) when it is not a known member of its type.
bool readMember(const std::string& key, const nlohmann::json& value, std::string& path,
                Fault& fault, std::string& why) {
  // The range is checked on 64 bits before the narrowing to int, so 3000000000 is refused rather
  // than wrapped. A float such as 5.0 is refused too.
  auto number = [&](int& into, int least) {
    if (!value.is_number_integer() || value.get<std::int64_t>() < least ||
        value.get<std::int64_t>() > std::numeric_limits<int>::max()) {
      why = "\"" + key + "\" must be an integer of at least " + std::to_string(least);
      return false;
    }
    into = value.get<int>();
    return true;
  };
  auto flag = [&](bool& into) {
    if (!value.is_boolean()) {
      why = "\"" + key + "\" must be true or false";
      return false;
    }
    into = value.get<bool>();
    return true;
  };
  auto text = [&](std::string& into) {
    if (!value.is_string()) {
      why = "\"" + key + "\" must be a string";
      return false;
    }
    into = value.get<std::string>();
    return true;
  };
  if (key == "path") return text(path);
  if (key == "status") return number(fault.status, 0);
  if (key == "delayMs") return number(fault.delayMs, 0);
  if (key == "malformedBody") return flag(fault.malformedBody);
  if (key == "closeConnection") return flag(fault.closeConnection);
  if (key == "serverCode") return text(fault.serverCode);
  if (key == "trickleBytesPerSecond") return number(fault.trickleBytesPerSecond, 0);
  if (key == "replyMembers") {
    if (!value.is_object()) {
      why = "\"replyMembers\" must be an object";
      return false;
    }
    fault.replyMembers = value;
    return true;
  }
  if (key == "count") return number(fault.count, 1);
  if (key == "partialReadBytes") return number(fault.partialReadBytes, 0);
  if (key == "closeAfterHandling") return flag(fault.closeAfterHandling);
  // An unknown name is an error, so a misspelt member can't be silently ignored.
  why = "unknown member \"" + key + "\"";
  return false;
}

}  // namespace

std::optional<std::vector<std::pair<std::string, Fault>>> parseFaultScript(const std::string& text,
                                                                           std::string* error) {
  // `error` may be null; the caller then learns only that the parse failed.
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return std::nullopt;
  };
  const auto script = VeskPlatform::JSONText::parse(text);
  if (!script.is_array()) return fail("a fault script is a JSON array of fault objects");
  std::vector<std::pair<std::string, Fault>> faults;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const auto& entry = script[i];
    // Counted from 1: a zero "count" in the second entry gives `fault 2: "count" must be an
    // integer of at least 1`.
    const std::string where = "fault " + std::to_string(i + 1) + ": ";
    if (!entry.is_object()) return fail(where + "not an object");
    std::string path;
    // Members the entry leaves out keep the defaults of Fault.
    Fault fault;
    for (auto it = entry.begin(); it != entry.end(); ++it) {
      std::string why;
      if (!readMember(it.key(), it.value(), path, fault, why)) return fail(where + why);
    }
    // Checked after the loop, as members come in any order; a missing path is still empty here and
    // fails too.
    if (path.empty() || path[0] != '/') return fail(where + "\"path\" must start with \"/\"");
    faults.emplace_back(std::move(path), std::move(fault));
  }
  // An empty array gives an empty list, which differs from the nothing of a failure.
  return faults;
}

}  // namespace VeskEmulator
