#include "platform/foundation/Keychain.h"

#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/FileIO.h"

namespace VeskPlatform {

namespace {
std::mutex& storeMutex() {
  static std::mutex m;
  return m;
}
std::atomic<bool> gAvailable{true};

std::string folderPath() { return FileIO::joinPath(AppContainer::libraryDirectory(), "Keychains"); }

bool isUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xE  ? 3
                 : (c >> 3) == 0x1E ? 4
                                    : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += len;
  }
  return true;
}

// Loads the whole store; nothing when it exists but cannot be read or parsed.
std::optional<nlohmann::json> load() {
  std::string path = Keychain::storePath();
  auto bytes = FileIO::readFile(path);
  if (!bytes) return nlohmann::json::object();  // no store yet
  auto parsed = nlohmann::json::parse(*bytes, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

bool save(const nlohmann::json& store) {
  if (!FileIO::makeDirectories(folderPath(), 0700, true)) return false;
  return FileIO::writeFileAtomically(Keychain::storePath(), store.dump(), 0600);
}

std::string slot(const std::string& itemClass, const std::string& service) {
  return itemClass + "/" + service;
}
}  // namespace

const char* describe(KeychainError error) {
  switch (error) {
    case KeychainError::itemNotFound:
      return "item not found";
    case KeychainError::unavailable:
      return "keychain unavailable";
    case KeychainError::notText:
      return "item is not text";
  }
  return "keychain error";
}

Keychain::Keychain(std::string service, std::string itemClass)
    : service_(std::move(service)), itemClass_(std::move(itemClass)) {}

std::string Keychain::storePath() { return FileIO::joinPath(folderPath(), "items.json"); }

void Keychain::setAvailable(bool available) { gAvailable = available; }

KeychainResult<std::string> Keychain::getData(const std::string& key) const {
  if (!gAvailable) return {std::nullopt, KeychainError::unavailable};
  std::lock_guard<std::mutex> lock(storeMutex());
  auto store = load();
  if (!store) return {std::nullopt, KeychainError::unavailable};
  auto s = store->find(slot(itemClass_, service_));
  if (s == store->end() || !s->is_object()) return {std::nullopt, KeychainError::itemNotFound};
  auto item = s->find(key);
  if (item == s->end() || !item->is_string()) return {std::nullopt, KeychainError::itemNotFound};
  auto bytes = Base64::decode(item->get<std::string>());
  if (!bytes) return {std::nullopt, KeychainError::unavailable};
  return {std::move(bytes), std::nullopt};
}

KeychainResult<std::string> Keychain::getString(const std::string& key) const {
  auto data = getData(key);
  if (!data.ok()) return data;
  if (!isUtf8(*data.value)) return {std::nullopt, KeychainError::notText};
  return data;
}

std::optional<KeychainError> Keychain::set(const std::string& key, const std::string& bytes) const {
  if (!gAvailable) return KeychainError::unavailable;
  std::lock_guard<std::mutex> lock(storeMutex());
  auto store = load();
  if (!store) return KeychainError::unavailable;
  (*store)[slot(itemClass_, service_)][key] = Base64::encode(bytes);
  if (!save(*store)) return KeychainError::unavailable;
  return std::nullopt;
}

std::optional<KeychainError> Keychain::remove(const std::string& key) const {
  if (!gAvailable) return KeychainError::unavailable;
  std::lock_guard<std::mutex> lock(storeMutex());
  auto store = load();
  if (!store) return KeychainError::unavailable;
  auto s = store->find(slot(itemClass_, service_));
  if (s == store->end() || !s->is_object() || s->erase(key) == 0)
    return KeychainError::itemNotFound;
  if (!save(*store)) return KeychainError::unavailable;
  return std::nullopt;
}

}  // namespace VeskPlatform
