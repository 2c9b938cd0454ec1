#include "platform/foundation/Keychain.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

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
// The clock a test set with KeychainTesting::setStampClock; under the store lock. Never destroyed,
// as the store's other state.
std::shared_ptr<const Clock>& stampClock() {
  static auto* const clock = new std::shared_ptr<const Clock>();
  return *clock;
}

std::string folderPath() { return FileIO::joinPath(AppContainer::libraryDirectory(), "Keychains"); }

bool isUtf8(const std::string& s) { return JSONText::validUtf8(s) == s; }

// What tells one version of the store file from another without reading it: the file itself
// (device and inode), its size and its change times. Every atomic writer, ours included, puts a
// new inode in place; a writer that rewrites the file where it is changes its change time, unless
// it writes within the same tick of the file system's clock as the version last read.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
};

bool operator==(const FileStamp& a, const FileStamp& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
         a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

std::optional<FileStamp> stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// A stamp taken this long after the file's last change stands for its bytes: any later change of
// the file gets a later change time. Closer to that change, a rewrite in place within the same
// clock tick could leave the stamp as it was, so the bytes are read and compared instead. Two
// seconds cover the coarsest clock of the file systems an app's folder may live on.
constexpr std::chrono::seconds kStampSettlesAfter{2};

bool settled(const FileStamp& stamp, std::chrono::system_clock::time_point statTime) {
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(stamp.changed.tv_sec) +
          std::chrono::nanoseconds(stamp.changed.tv_nsec)));
  return statTime - changed >= kStampSettlesAfter;
}

// The store is read on every call and seldom changes, so its parse is kept (under the store
// lock) with the bytes it was made from and the stamp of the file they were read from: while the
// file keeps a settled stamp, a read is a stat and a lookup; otherwise the file is read and
// compared, and parsed again only when its bytes differ. Our own writes put what they wrote in
// place, so a write never costs the next read a parse. Another process, or anyone else, changing
// the file is seen by the next read all the same.
struct LastRead {
  nlohmann::json parsed;             // an object, or null when nothing is kept
  std::optional<std::string> bytes;  // the file's bytes behind `parsed`; none for a store not on
                                     // disk (no file yet, or one set aside)
  std::string path;
  std::optional<FileStamp> stamp;  // of the file when `bytes` were read or written
  bool settled = false;            // the stamp alone stands for the bytes

  void forget() {
    parsed = nullptr;
    bytes.reset();
    stamp.reset();
    settled = false;
  }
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
  LastRead* last = lastRead();
  // Taken before the stat: whatever changes the file after the stat does so after this time.
  const auto statTime = stampClock() ? stampClock()->wallNow() : std::chrono::system_clock::now();
  const auto stamp = stampOf(path);
  if (stamp && last->settled && last->parsed.is_object() && last->path == path &&
      last->stamp == stamp) {
    return &last->parsed;
  }
  auto bytes = FileIO::readFile(path);
  if (!bytes) return empty;  // no store yet
  if (!last->parsed.is_object() || *bytes != last->bytes) {
    last->parsed = JSONText::parse(*bytes);
    last->bytes = std::move(*bytes);
  }
  if (last->parsed.is_object()) {
    // The stamp was taken before the bytes were read: if the file changed in between, the next
    // stamp differs and the file is read again.
    last->path = path;
    last->stamp = stamp;
    last->settled = stamp && settled(*stamp, statTime);
    return &last->parsed;
  }
  last->forget();
  const auto aside = FileIO::setAside(path);
  if (!aside) return nullptr;
  OSLog("VeskPlatform", "Keychain")
      .write(OSLogType::error, "damaged item store set aside as " + *aside + "; starting empty");
  return empty;
}

// The kept store, to be changed in place and saved; nothing when the store cannot be read.
nlohmann::json* loadForChange() {
  const nlohmann::json* store = view();
  if (!store) return nullptr;
  LastRead* last = lastRead();
  if (store != &last->parsed) {
    // The empty store of a missing or set-aside file: kept from now on, with no bytes behind it.
    last->forget();
    last->parsed = *store;
  }
  return &last->parsed;
}

// Writes the kept store, which then stands for the file just written. A failed write forgets it,
// so that the next read takes the file as it is.
bool save() {
  LastRead* last = lastRead();
  const std::string path = Keychain::storePath();
  std::string bytes = JSONText::dump(last->parsed);
  if (!FileIO::makeDirectoriesOnce(folderPath(), 0700, true) ||
      !FileIO::writeFileAtomically(path, bytes, 0600)) {
    last->forget();
    return false;
  }
  last->bytes = std::move(bytes);
  last->path = path;
  last->stamp = stampOf(path);
  last->settled = false;  // just changed: the next reads compare bytes until the stamp settles
  return true;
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

void KeychainTesting::setStampClock(std::shared_ptr<const Clock> clock) {
  std::lock_guard<std::mutex> lock(storeMutex());
  stampClock() = std::move(clock);
}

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
  nlohmann::json* store = loadForChange();
  if (!store) return KeychainError::unavailable;
  auto& items = (*store)[slot(itemClass_, service_)];
  if (!items.is_object()) items = nlohmann::json::object();  // a damaged slot is replaced
  items[itemKey(key)] = Base64::encode(bytes);
  if (!save()) return KeychainError::unavailable;
  return std::nullopt;
}

std::optional<KeychainError> Keychain::remove(const std::string& key) const {
  if (!gAvailable) return KeychainError::unavailable;
  std::lock_guard<std::mutex> lock(storeMutex());
  nlohmann::json* store = loadForChange();
  if (!store) return KeychainError::unavailable;
  auto s = store->find(slot(itemClass_, service_));
  if (s == store->end() || !s->is_object() || s->erase(itemKey(key)) == 0)
    return KeychainError::itemNotFound;
  if (!save()) return KeychainError::unavailable;
  return std::nullopt;
}

}  // namespace VeskPlatform
