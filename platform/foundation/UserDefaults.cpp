#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/JSONText.h"
#include "platform/logging/OSLog.h"

namespace VeskPlatform {

UserDefaults& UserDefaults::standard() {
  static UserDefaults* defaults = new UserDefaults();
  return *defaults;
}

std::string UserDefaults::filePath() const {
  return FileIO::joinPath(AppContainer::libraryDirectory(), "Preferences/standard.json");
}

// Re-reads the file when the app root changed since the last load (a test fixture's new root).
// Opening the file first removes the temporary copies that killed writers left beside it (under
// the lock, so no writer of ours is running). A file that is not a JSON object is damaged: it is
// set aside, with one error in the system log, and the defaults start empty.
void UserDefaults::loadIfNeeded() {
  std::string path = filePath();
  if (path == loadedPath_) return;
  loadedPath_ = path;
  values_ = nlohmann::json::object();
  FileIO::removeStaleTemporaryCopies(path);
  auto bytes = FileIO::readFile(path);
  if (!bytes) return;
  auto parsed = JSONText::parse(*bytes);
  if (parsed.is_object()) {
    values_ = std::move(parsed);
    return;
  }
  if (auto aside = FileIO::setAside(path)) {
    OSLog("VeskPlatform", "UserDefaults")
        .write(OSLogType::error, "damaged defaults set aside as " + *aside + "; starting empty");
  }
}

void UserDefaults::persist() {
  std::string folder = FileIO::joinPath(AppContainer::libraryDirectory(), "Preferences");
  FileIO::makeDirectoriesOnce(folder, 0700);
  FileIO::writeFileAtomically(loadedPath_, JSONText::dump(values_), 0600);
}

std::optional<nlohmann::json> UserDefaults::object(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  loadIfNeeded();
  auto it = values_.find(JSONText::validUtf8(key));
  if (it == values_.end()) return std::nullopt;
  return *it;
}

std::optional<std::string> UserDefaults::string(const std::string& key) {
  auto value = object(key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<bool> UserDefaults::boolean(const std::string& key) {
  auto value = object(key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

void UserDefaults::set(const std::string& key, const nlohmann::json& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  loadIfNeeded();
  // Writing the value it already holds changes nothing: the file is left alone.
  const std::string name = JSONText::validUtf8(key);
  const auto it = values_.find(name);
  if (it != values_.end() && *it == value) return;
  values_[name] = value;
  persist();
}

void UserDefaults::removeObject(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  loadIfNeeded();
  if (values_.erase(JSONText::validUtf8(key)) > 0) persist();
}

}  // namespace VeskPlatform
