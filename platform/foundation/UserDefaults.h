#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// The app's user defaults: one JSON object in Library/Preferences/standard.json, kept in memory and
// written atomically after every change. A damaged file is moved aside to standard.json.damaged and
// the defaults start empty; temporary copies left by a killed writer are removed when the file is
// loaded. Keys are stored as UTF-8 (invalid bytes replaced the same way on every call). Safe from
// any thread. Holds no secrets (tokens go to the Keychain).
class VESKPLATFORM_EXPORT UserDefaults {
 public:
  static UserDefaults& standard();

  std::optional<nlohmann::json> object(const std::string& key);
  std::optional<std::string> string(const std::string& key);  // only when the value is a text
  std::optional<bool> boolean(const std::string& key);        // only when the value is a Boolean
  void set(const std::string& key, const nlohmann::json& value);
  void removeObject(const std::string& key);
  std::string filePath() const;

 private:
  UserDefaults() = default;
  void loadIfNeeded();
  void persist();

  std::mutex mutex_;
  std::string loadedPath_;
  nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace VeskPlatform
