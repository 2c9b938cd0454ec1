#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "VeskEmulator/Emulator.h"

namespace VeskDemo {

// The demo's game as it would be installed: a fresh temporary folder holding the app bundle
// (Game.app/ with Info.plist and dadudid_config.json) and the app's private root, both made the
// process's main bundle and app root. The folder is removed when the object goes, unless kept.
class SampleApp {
 public:
  struct Settings {
    VeskEmulator::AppSettings app;  // the ids and keys the servers know the app by
    std::string serverUrl;          // base address of the publisher's servers, ending in "/"
    bool domestic = false;          // the China flavour instead of the Global one
  };

  explicit SampleApp(const Settings& settings);
  ~SampleApp();
  SampleApp(const SampleApp&) = delete;
  SampleApp& operator=(const SampleApp&) = delete;

  // Leaves the folder in place when the object goes.
  void keep() { keep_ = true; }
  // Points the app at the publisher's servers at `url` (rewrites its settings files).
  void setServerUrl(const std::string& url);
  // Opens the simulated store for the app: its catalogue, the storefront of the flavour (China:
  // "CHN", Global: "USA") and the development key the store signs its records with.
  void startStore(const Settings& settings) const;

  const std::string& folder() const { return folder_; }
  std::string bundlePath() const { return folder_ + "/Game.app"; }
  std::string rootPath() const { return folder_ + "/root"; }
  // Where the simulated store leaves the signed records of what it charged, for the servers.
  std::string storeRecordsPath() const { return folder_ + "/store-records"; }

  static nlohmann::json infoPlist(const Settings& settings);
  static nlohmann::json configFile(const Settings& settings);
  // The store's catalogue of the sample app: what the game sells.
  static nlohmann::json storeCatalogue();

 private:
  void writeSettings();

  Settings settings_;
  std::string folder_;
  bool keep_ = false;
};

}  // namespace VeskDemo
