#include "VeskAPI/UtilDevice.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>

#include "Support/DeviceModelNames.h"
#include "VeskAPI/Constants.h"
#include "VeskAPI/MobileProvision.h"
#include "VeskAPI/UtilKeychain.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/JSONText.h"
#include "platform/foundation/NeverDestroyed.h"

namespace VeskAPI::Util {

namespace {
std::atomic<bool> gFirstActive{true};
}

VeskPlatform::Keychain keychain() {
  return VeskPlatform::Keychain(VeskPlatform::Bundle::main()->bundleIdentifier().value_or(""));
}

namespace {
// The identifier as the process first read it from the store, or made it, with the store file
// and the service it belongs to (another app root or bundle reads its own). It is the first run's
// identifier and nothing of ours changes it afterwards, while every request signs with it and the
// analytics track it: it is read or made once, not at every use. One made while the store could
// not be written is kept all the same (a fresh random one at each use would sign and track as a
// new device every time); only its write is tried again, at the next use. Never destroyed:
// requests sign and events track on any thread, also while the process exits.
struct KeptDeviceID {
  std::string storePath;
  std::string service;
  std::string value;
  bool unsaved = false;  // made by this process, and the store did not take it yet
};
struct DeviceIDSlot {
  std::mutex mutex;  // also makes two first uses read and write one after the other
  std::optional<KeptDeviceID> kept;
};
DeviceIDSlot& deviceIDSlot() {
  static VeskPlatform::NeverDestroyed<DeviceIDSlot> slot;
  return *slot;
}
}  // namespace

std::string deviceID() {
  const auto store = keychain();
  const std::string storePath = VeskPlatform::Keychain::storePath();
  DeviceIDSlot& slot = deviceIDSlot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  const bool kept =
      slot.kept && slot.kept->storePath == storePath && slot.kept->service == store.service();
  if (kept && !slot.kept->unsaved) return slot.kept->value;
  auto stored = store.getString(kDeviceIdentifierID());
  // An empty stored value counts as missing: an empty identifier would sign and track as nobody.
  const bool holdsOne = stored.ok() && stored.value && !stored.value->empty();
  if (kept) {
    // The store is written only where it holds none: one it holds now (a store that could not
    // be read when this one was made, or another writer) stays for the runs to come, this
    // process keeping its own.
    slot.kept->unsaved =
        !holdsOne && store.set(kDeviceIdentifierID(), slot.kept->value).has_value();
    return slot.kept->value;
  }
  if (holdsOne) {
    slot.kept = KeptDeviceID{storePath, store.service(), *stored.value};
    return *stored.value;
  }
  std::string fresh = getIDFV();
  if (fresh.empty()) fresh = getUUID();
  const bool unsaved = store.set(kDeviceIdentifierID(), fresh).has_value();
  slot.kept = KeptDeviceID{storePath, store.service(), fresh, unsaved};
  return fresh;
}

void initActiveStatus() {
  auto stored = keychain().getString(kDeviceIdentifierID());
  bool absent = stored.error == VeskPlatform::KeychainError::itemNotFound ||
                (stored.ok() && stored.value && stored.value->empty());
  gFirstActive = absent;
}

bool isFirstActive() { return gFirstActive; }
void setFirstActive(bool value) { gFirstActive = value; }

std::string getIDFV() { return VeskPlatform::Device::vendorIdentifier().value_or(""); }

std::string getOSName() { return VeskPlatform::Device::current().runsOnMac ? "macos" : "ios"; }

std::string getOSVersion() {
  auto facts = VeskPlatform::Device::current();
  return facts.runsOnMac ? facts.macProductVersion : facts.systemVersion;
}

std::string deviceBrand() {
  auto facts = VeskPlatform::Device::current();
  return facts.systemName + "_" + facts.systemVersion;
}

std::string deviceModel() { return VeskPlatform::Device::current().model; }

std::string getDeviceModelCode() {
  auto facts = VeskPlatform::Device::current();
  std::string code = facts.runsOnMac ? facts.macModel : facts.machine;
  return code.empty() ? "Unknown" : code;
}

std::string appVersion() {
  return VeskPlatform::Bundle::main()->infoText("CFBundleShortVersionString").value_or("");
}

std::string getUUID() {
  unsigned char b[16];
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int i = 0; i < 16; i += 8) {
    std::uint64_t r = rng();
    std::memcpy(b + i, &r, 8);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0xF];
  }
  return out;
}

std::string getDeviceModel() { return marketingName(VeskPlatform::Device::current().machine); }

std::string getPrimarySystemLanguage() {
  auto languages = VeskPlatform::Device::current().preferredLanguages;
  if (languages.empty()) return "zh";
  // The language code is the identifier's first part ("zh-Hans-CN", "en_US", "de@calendar=...").
  const std::string& id = languages.front();
  std::string code = id.substr(0, id.find_first_of("-_@"));
  if (code.size() < 2 || code.size() > 8) return "zh";
  for (auto& c : code) {
    if (!std::isalpha(static_cast<unsigned char>(c))) return "zh";
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return code;
}

std::string getAppDistro() {
  // A profile that lets a debugger attach marks a development build, whatever receipt it has.
  if (auto profile = MobileProvision::read(); profile && profile->entitlements.getTaskAllow)
    return "Development";
  auto receipt = VeskPlatform::Bundle::main()->appStoreReceiptPath();
  if (!receipt) return "Development";
  auto slash = receipt->find_last_of('/');
  std::string last = slash == std::string::npos ? *receipt : receipt->substr(slash + 1);
  return last == "sandboxReceipt" ? "TestFlight" : "AppStore";
}

std::optional<nlohmann::json> getConfigFileDict() {
  // The game hears only that the start-up failed: the SDK's log says why the file was not used.
  const auto unusable = [](const std::string& why) -> std::optional<nlohmann::json> {
    error(VeskLogger::defaultLogger(), std::string(kConfigFileName) + " cannot be used: " + why);
    return std::nullopt;
  };
  auto path = VeskPlatform::Bundle::main()->pathForResource(kConfigFileName, "");
  if (!path) return unusable("missing from the app bundle");
  // Anything but a file (a folder, a pipe that would block the read) is unreadable as one.
  std::error_code notAFile;
  if (!std::filesystem::is_regular_file(*path, notAFile)) return unusable("unreadable, not a file");
  auto bytes = VeskPlatform::FileIO::readFile(*path);
  if (!bytes) return unusable("unreadable");
  // Start-up reads the file more than once: the parse of the bytes last read is kept, so the
  // same bytes are only compared. Never destroyed: a start-up may run while the process exits.
  struct LastRead {
    std::mutex mutex;
    std::string bytes;
    nlohmann::json parsed;
  };
  static VeskPlatform::NeverDestroyed<LastRead> last;
  std::lock_guard<std::mutex> lock(last->mutex);
  if (last->parsed.is_null() || *bytes != last->bytes) {
    last->parsed = VeskPlatform::JSONText::parse(*bytes);
    last->bytes = std::move(*bytes);
  }
  if (last->parsed.is_discarded()) return unusable("not JSON");
  if (!last->parsed.is_object()) return unusable("not a JSON object");
  return last->parsed;
}

std::optional<std::string> getSchemeWithKey(const std::string& key) {
  auto info = VeskPlatform::Bundle::main()->infoDictionary();
  auto types = info.find("CFBundleURLTypes");
  if (types == info.end() || !types->is_array()) return std::nullopt;
  for (const auto& type : *types) {
    if (!type.is_object()) return std::nullopt;  // the list must hold dictionaries only
  }
  for (const auto& type : *types) {
    auto name = type.find("CFBundleURLName");
    std::string urlName = name != type.end() && name->is_string() ? name->get<std::string>() : "";
    if (urlName != key) continue;
    auto schemes = type.find("CFBundleURLSchemes");
    if (schemes == type.end() || !schemes->is_array() || schemes->empty()) return std::nullopt;
    for (const auto& scheme : *schemes) {
      if (!scheme.is_string()) return std::nullopt;
    }
    return schemes->front().get<std::string>();
  }
  return std::nullopt;
}

}  // namespace VeskAPI::Util
