#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// An app or framework bundle: a folder holding Info.plist, resources and, for the app,
// embedded.mobileprovision, the store receipt (_MASReceipt/) and Frameworks/*.framework.
class VESKPLATFORM_EXPORT Bundle {
 public:
  explicit Bundle(std::string path);

  // The app bundle. The host sets its folder before the first SDK call; until then it is
  // $VESK_APP_BUNDLE, or the working folder.
  static std::shared_ptr<Bundle> main();
  static void setMainBundlePath(const std::string& path);
  // The framework bundles of the app (Frameworks/*.framework), in name order.
  static std::vector<std::shared_ptr<Bundle>> allFrameworks();
  // Opens a folder as a bundle; nothing when it is not a folder.
  static std::shared_ptr<Bundle> open(const std::string& path);

  const std::string& bundlePath() const { return path_; }
  std::string resourcePath() const { return path_; }
  // The Info.plist as a JSON object (empty object when missing or unreadable); read once.
  nlohmann::json infoDictionary() const;
  std::optional<std::string> bundleIdentifier() const;  // "CFBundleIdentifier" when it is a text
  // The Info.plist's value under `key` when it is a text (without copying the dictionary).
  std::optional<std::string> infoText(const std::string& key) const;
  // Path of a resource "name.type" (or "name" when type is empty), when that file or folder exists.
  std::optional<std::string> pathForResource(const std::string& name,
                                             const std::string& type) const;
  // The store receipt: _MASReceipt/sandboxReceipt or _MASReceipt/receipt, when present.
  std::optional<std::string> appStoreReceiptPath() const;

 private:
  std::string path_;
  const nlohmann::json& loadedInfo() const;  // read and parsed on the first call

  mutable std::once_flag infoOnce_;
  mutable nlohmann::json info_;
};

}  // namespace VeskPlatform
