/*
 * Finds and reads what lies in an app or framework bundle folder: its Info.plist, resources, store
 * receipt and nested frameworks. One process-wide app bundle sits behind a mutex, made from the
 * environment on first use unless a path was set before. Lookups go to the file system on each
 * call, while the Info.plist is parsed once per Bundle object and then read without a lock.
 */
#include "platform/foundation/Bundle.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/foundation/FileIO.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/PropertyList.h"

namespace fs = std::filesystem;

namespace VeskPlatform {

namespace {
// The app bundle. Never destroyed: threads that run while the process exits still read it.
struct MainBundle {
  std::mutex mutex;
  std::shared_ptr<Bundle> bundle;
};
MainBundle& mainBundle() {
  static NeverDestroyed<MainBundle> main;
  return *main;
}
}  // namespace

Bundle::Bundle(std::string path) : path_(std::move(path)) {}

std::shared_ptr<Bundle> Bundle::main() {
  MainBundle& main = mainBundle();
  std::lock_guard<std::mutex> lock(main.mutex);
  if (!main.bundle) {
    const char* env = std::getenv("VESK_APP_BUNDLE");
    main.bundle = std::make_shared<Bundle>(fs::absolute(env && *env ? env : ".").string());
  }
  return main.bundle;
}

void Bundle::setMainBundlePath(const std::string& path) {
  // Built before the lock is taken, so the path lookup does not hold up callers of main(). Those
  // who already hold the former bundle keep it alive through their own share.
  auto next = std::make_shared<Bundle>(fs::absolute(path).string());
  MainBundle& main = mainBundle();
  std::lock_guard<std::mutex> lock(main.mutex);
  main.bundle.swap(next);  // the bundle replaced goes once the lock is free
}

std::shared_ptr<Bundle> Bundle::open(const std::string& path) {
  std::error_code ec;
  // With the error code, a missing or unreadable path counts as no folder instead of throwing.
  if (!fs::is_directory(path, ec)) return nullptr;
  return std::make_shared<Bundle>(path);
}

std::vector<std::shared_ptr<Bundle>> Bundle::allFrameworks() {
  std::vector<std::string> paths;
  std::error_code ec;
  fs::path folder = fs::path(main()->bundlePath()) / "Frameworks";
  // A missing Frameworks folder sets ec and gives an empty list; an error midway ends the walk
  // with what was found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory() && it->path().extension() == ".framework")
      paths.push_back(it->path().string());
  }
  // Directory iteration has no defined order, so sorting is what makes the result repeatable.
  std::sort(paths.begin(), paths.end());
  std::vector<std::shared_ptr<Bundle>> out;
  for (auto& p : paths) out.push_back(std::make_shared<Bundle>(p));
  return out;
}

nlohmann::json Bundle::infoDictionary() const { return loadedInfo(); }

const nlohmann::json& Bundle::loadedInfo() const {
  std::call_once(infoOnce_, [this] {
    // Set before the parse, so that a missing, broken or non-object plist still leaves an object,
    // which the lookup by key in infoText relies on.
    info_ = nlohmann::json::object();
    if (auto bytes = FileIO::readFile(FileIO::joinPath(path_, "Info.plist"))) {
      auto parsed = PropertyList::parse(*bytes);
      if (parsed && parsed->is_object()) info_ = std::move(*parsed);
    }
  });
  return info_;  // not changed after the first call
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  return infoText("CFBundleIdentifier");
}

std::optional<std::string> Bundle::infoText(const std::string& key) const {
  const auto& info = loadedInfo();
  auto it = info.find(key);
  if (it == info.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> Bundle::pathForResource(const std::string& name,
                                                   const std::string& type) const {
  if (name.empty()) return std::nullopt;
  std::string file = type.empty() ? name : name + "." + type;
  // Only direct children of the bundle folder can be named: "a/b" and ".." give nothing.
  if (file.find('/') != std::string::npos || file == "." || file == "..") return std::nullopt;
  std::string path = FileIO::joinPath(path_, file);
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  return path;
}

std::optional<std::string> Bundle::appStoreReceiptPath() const {
  // The order matters: when both receipts exist, sandboxReceipt wins.
  for (const char* name : {"sandboxReceipt", "receipt"}) {
    std::string path = FileIO::joinPath(FileIO::joinPath(path_, "_MASReceipt"), name);
    std::error_code ec;
    if (fs::exists(path, ec)) return path;
  }
  return std::nullopt;
}

}  // namespace VeskPlatform
