/*
 * Gathers the facts about the device from uname, /etc/os-release and the locale variables, unless
 * an override has been set. Both current() and vendorIdentifier() look at the override under its
 * lock first, and otherwise return a machine value that is worked out once and kept. An override
 * therefore takes effect at once, and clearing it brings back the same machine values.
 */
#include "platform/foundation/Device.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <mutex>
#include <sstream>

#include <openssl/evp.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/NeverDestroyed.h"

namespace VeskPlatform {

namespace {
// The facts a test or host set in place of the machine's. Never destroyed: threads that run while
// the process exits still read them.
struct Override {
  std::mutex mutex;
  std::optional<DeviceFacts> facts;
};
Override& deviceOverride() {
  static NeverDestroyed<Override> slot;
  return *slot;
}

// Strips spaces and quotes from both ends, and line breaks from the end only.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '"')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '"')) ++i;
  return s.substr(i);
}

std::string osReleaseValue(const std::string& key) {
  auto text = FileIO::readFile("/etc/os-release");
  if (!text) return "";
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    // The "=" is part of the prefix, so a longer key that starts the same does not match. For
    // VERSION_ID, the line VERSION_ID="22.04" gives 22.04.
    if (line.rfind(key + "=", 0) == 0) return trim(line.substr(key.size() + 1));
  }
  return "";
}

// A stable per-machine, per-app identifier in UUID form, like a vendor identifier.
std::optional<std::string> machineVendorIdentifier() {
  auto machineId = FileIO::readFile("/etc/machine-id");
  if (!machineId || machineId->empty()) return std::nullopt;
  // Mixing in the bundle identifier gives two apps on one machine different results; a bundle
  // without one is hashed as an empty text.
  std::string seed = trim(*machineId) + "|" + Bundle::main()->bundleIdentifier().value_or("");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(seed.data(), seed.size(), digest, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Uses the first 16 of the digest's 32 bytes, with dashes placed to give groups of 8-4-4-4-12
  // digits.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

// "en_US.UTF-8" -> "en-US"; the C and POSIX locales give nothing.
std::vector<std::string> languagesFromEnvironment() {
  // The first variable that is not empty decides alone: LC_ALL=C gives no language even when LANG
  // names one.
  for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string value = v;
    // LANGUAGE may hold a list, of which only the first entry is kept: "de_DE@euro:en" becomes
    // "de_DE@euro", then "de_DE", then "de-DE".
    value = value.substr(0, value.find(':'));
    value = value.substr(0, value.find('.'));
    value = value.substr(0, value.find('@'));
    if (value.empty() || value == "C" || value == "POSIX") return {};
    for (auto& c : value)
      if (c == '_') c = '-';
    return {value};
  }
  return {};
}
}  // namespace

DeviceFacts Device::fromMachine() {
  DeviceFacts facts;
  struct utsname u {};
  if (uname(&u) == 0) {
    facts.machine = u.machine;
    facts.model = u.sysname;
    facts.systemName = u.sysname;
    facts.systemVersion = u.release;
  }
  std::string version = osReleaseValue("VERSION_ID");
  // The distribution's version replaces the kernel release, which stays as the fallback.
  if (!version.empty()) facts.systemVersion = version;
  facts.preferredLanguages = languagesFromEnvironment();
  return facts;
}

DeviceFacts Device::current() {
  {
    Override& slot = deviceOverride();
    std::lock_guard<std::mutex> lock(slot.mutex);
    // Copied while the lock is held, as another thread may replace or clear the override right
    // after.
    if (slot.facts) return *slot.facts;
  }
  // The machine's facts do not change while the process runs: read them once.
  static const NeverDestroyed<const DeviceFacts> machine(fromMachine());
  return *machine;
}

std::optional<std::string> Device::vendorIdentifier() {
  {
    Override& slot = deviceOverride();
    std::lock_guard<std::mutex> lock(slot.mutex);
    // An override without an identifier gives nothing here; the machine's own is not used in its
    // place.
    if (slot.facts) return slot.facts->vendorIdentifier;
  }
  static const NeverDestroyed<const std::optional<std::string>> machine(machineVendorIdentifier());
  return *machine;
}

void Device::setOverride(const DeviceFacts& facts) {
  Override& slot = deviceOverride();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.facts = facts;
}

void Device::clearOverride() {
  Override& slot = deviceOverride();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.facts.reset();
}

}  // namespace VeskPlatform
