#include "platform/foundation/Keychain.h"

#include <atomic>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/JSONText.h"
#include "platform/foundation/KeychainTesting.h"
#include "platform/logging/OSLog.h"

namespace VeskPlatform {

namespace {
std::mutex& storeMutex() {
  static std::mutex m;
  return m;
}
std::atomic<bool> gAvailable{true};

std::string folderPath() { return FileIO::joinPath(AppContainer::libraryDirectory(), "Keychains"); }

bool isUtf8(const std::string& s) { return JSONText::validUtf8(s) == s; }

// The store is read on every call and seldom changes: the bytes last read and their parse are
// kept (under the store lock), so an unchanged file is only compared, not parsed again.
struct LastRead {
  std::string bytes;
  nlohmann::json parsed;  // an object, or null when nothing is kept
};
LastRead* lastRead() {
  static LastRead* last = new LastRead;  // outlives code that reads the store during exit
  return last;
}

// Loads the whole store, read-only and valid while the store lock is held; nothing when it exists
// but cannot be read. The first load of the process removes the stale temporary copies of writers
// killed before it started (under the store lock, so no writer of ours is running). A store that is not a JSON object is damaged: it is set
// aside once, with one error in the system log, and the store starts empty, so that the player can
// sign in again.
const nlohmann::json* view() {
  static const nlohmann::json* const empty = new nlohmann::json(nlohmann::json::object());
  const std::string path = Keychain::storePath();
  FileIO::removeStaleTemporaryCopiesOnce(path);
  auto bytes = FileIO::readFile(path);
  if (!bytes) return empty;  // no store yet
  LastRead* last = lastRead();
  if (!last->parsed.is_object() || *bytes != last->bytes) {
    last->parsed = JSONText::parse(*bytes);
    last->bytes = last->parsed.is_object() ? std::move(*bytes) : std::string();
  }
  if (last->parsed.is_object()) return &last->parsed;
  const auto aside = FileIO::setAside(path);
  if (!aside) return nullptr;
  OSLog("VeskPlatform", "Keychain")
      .write(OSLogType::error, "damaged item store set aside as " + *aside + "; starting empty");
  return empty;
}

// The store as a copy to change and save.
std::optional<nlohmann::json> load() {
  const nlohmann::json* store = view();
  if (!store) return std::nullopt;
  return *store;
}

bool save(const nlohmann::json& store) {
  if (!FileIO::makeDirectoriesOnce(folderPath(), 0700, true)) return false;
  return FileIO::writeFileAtomically(Keychain::storePath(), JSONText::dump(store), 0600);
}

// Keys of the store's JSON object are always valid UTF-8, so that a service or key with invalid
// bytes finds again what it stored (both go through the same replacement).
std::string slot(const std::string& itemClass, const std::string& service) {
  return JSONText::validUtf8(itemClass + "/" + service);
}
std::string itemKey(const std::string& key) { return JSONText::validUtf8(key); }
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

void KeychainTesting::setAvailable(bool available) { gAvailable = available; }

KeychainResult<std::string> Keychain::getData(const std::string& key) const {
  if (!gAvailable) return {std::nullopt, KeychainError::unavailable};
  std::lock_guard<std::mutex> lock(storeMutex());
  const nlohmann::json* store = view();
  if (!store) return {std::nullopt, KeychainError::unavailable};
  auto s = store->find(slot(itemClass_, service_));
  if (s == store->end() || !s->is_object()) return {std::nullopt, KeychainError::itemNotFound};
  auto item = s->find(itemKey(key));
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
  auto& items = (*store)[slot(itemClass_, service_)];
  if (!items.is_object()) items = nlohmann::json::object();  // a damaged slot is replaced
  items[itemKey(key)] = Base64::encode(bytes);
  if (!save(*store)) return KeychainError::unavailable;
  return std::nullopt;
}

std::optional<KeychainError> Keychain::remove(const std::string& key) const {
  if (!gAvailable) return KeychainError::unavailable;
  std::lock_guard<std::mutex> lock(storeMutex());
  auto store = load();
  if (!store) return KeychainError::unavailable;
  auto s = store->find(slot(itemClass_, service_));
  if (s == store->end() || !s->is_object() || s->erase(itemKey(key)) == 0)
    return KeychainError::itemNotFound;
  if (!save(*store)) return KeychainError::unavailable;
  return std::nullopt;
}

}  // namespace VeskPlatform
