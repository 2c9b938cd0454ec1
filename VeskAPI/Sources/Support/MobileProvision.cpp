/*
 * Extracts the provisioning profile embedded in the app bundle. read finds and loads the file,
 * decode cuts the property list out of its bytes, and fromPropertyList turns the parsed list into
 * a MobileProvision. A failure at any of these steps gives nothing instead of a partly filled
 * profile.
 */
#include "VeskAPI/MobileProvision.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/PropertyList.h"

namespace VeskAPI {

namespace {

using nlohmann::json;

std::optional<std::string> text(const json& dict, const char* key) {
  auto it = dict.find(key);
  if (it == dict.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::vector<std::string>> texts(const json& dict, const char* key) {
  auto it = dict.find(key);
  if (it == dict.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : *it) {
    // One entry that is not a text discards the whole list: for "Platform" this rejects the
    // profile, for the keychain groups it leaves an empty list.
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Dates come from the property-list reader as {"$date": seconds since 1970}.
std::optional<std::chrono::system_clock::time_point> date(const json& dict, const char* key) {
  auto it = dict.find(key);
  if (it == dict.end() || !it->is_object() || it->size() != 1) return std::nullopt;
  auto seconds = it->find("$date");
  if (seconds == it->end() || !seconds->is_number()) return std::nullopt;
  double s = seconds->get<double>();
  // Converting a double that does not fit the clock's integer ticks is undefined; 64-bit
  // nanoseconds end near 9.22e9 seconds, so the limit stays just below.
  if (!std::isfinite(s) || std::fabs(s) > 9e9) return std::nullopt;  // outside the clock's range
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::duration<double>(s)));
}

std::optional<MobileProvision> fromPropertyList(const json& root) {
  if (!root.is_object()) return std::nullopt;
  MobileProvision p;
  auto name = text(root, "Name");
  auto appIDName = text(root, "AppIDName");
  auto platform = texts(root, "Platform");
  auto created = date(root, "CreationDate");
  auto expires = date(root, "ExpirationDate");
  auto ent = root.find("Entitlements");
  // These fields are required, and the dereferences further down rely on this check.
  if (!name || !appIDName || !platform || !created || !expires || ent == root.end() ||
      !ent->is_object()) {
    return std::nullopt;
  }
  // Optional key: when absent, the field keeps its default, but a value that is not a Boolean
  // rejects the profile.
  if (auto managed = root.find("IsXcodeManaged"); managed != root.end()) {
    if (!managed->is_boolean()) return std::nullopt;
    p.isXcodeManaged = managed->get<bool>();
  }
  p.name = std::move(*name);
  p.appIDName = std::move(*appIDName);
  p.platform = std::move(*platform);
  p.creationDate = *created;
  p.expirationDate = *expires;
  // Entitlement values of an unexpected type fall back instead of failing the profile.
  p.entitlements.keychainAccessGroups =
      texts(*ent, "keychain-access-groups").value_or(std::vector<std::string>{});
  // Only a real Boolean true counts. getAppDistro reports "Development" on it, so an absent or
  // mistyped value must read as false.
  auto allow = ent->find("get-task-allow");
  p.entitlements.getTaskAllow = allow != ent->end() && allow->is_boolean() && allow->get<bool>();
  return p;
}

}  // namespace

std::optional<MobileProvision> MobileProvision::decode(const std::string& fileBytes) {
  // The bytes are handled one byte per character (ISO Latin-1), so the binary signature around
  // the property list passes through untouched.
  auto start = fileBytes.find("<plist");
  // Some bytes must come before the property list; a text that starts with "<plist" straight away
  // is refused.
  if (start == std::string::npos || start == 0) return std::nullopt;
  auto end = fileBytes.find("</plist>", start);
  std::string plist =
      fileBytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // The cut stops before the closing tag, so the tag is put back. If none was found, the rest of
  // the file is taken and the parser decides.
  plist += "</plist>";
  auto root = VeskPlatform::PropertyList::parse(plist);
  if (!root) return std::nullopt;
  return fromPropertyList(*root);
}

std::optional<MobileProvision> MobileProvision::read() {
  auto path = VeskPlatform::Bundle::main()->pathForResource("embedded", "mobileprovision");
  if (!path) return std::nullopt;
  auto bytes = VeskPlatform::FileIO::readFile(*path);
  if (!bytes) return std::nullopt;
  return decode(*bytes);
}

}  // namespace VeskAPI
