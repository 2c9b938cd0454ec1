#include "platform/foundation/Bundle.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/foundation/FileIO.h"
#include "platform/foundation/PropertyList.h"

namespace fs = std::filesystem;

namespace VeskPlatform {

namespace {
std::mutex& mainMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<Bundle>& mainSlot() {
  static std::shared_ptr<Bundle> slot;
  return slot;
}
}  // namespace

Bundle::Bundle(std::string path) : path_(std::move(path)) {}

std::shared_ptr<Bundle> Bundle::main() {
  std::lock_guard<std::mutex> lock(mainMutex());
  auto& slot = mainSlot();
  if (!slot) {
    const char* env = std::getenv("VESK_APP_BUNDLE");
    slot = std::make_shared<Bundle>(fs::absolute(env && *env ? env : ".").string());
  }
  return slot;
}

void Bundle::setMainBundlePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(mainMutex());
  mainSlot() = std::make_shared<Bundle>(fs::absolute(path).string());
}

std::shared_ptr<Bundle> Bundle::open(const std::string& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return nullptr;
  return std::make_shared<Bundle>(path);
}

std::vector<std::shared_ptr<Bundle>> Bundle::allFrameworks() {
  std::vector<std::string> paths;
  std::error_code ec;
  fs::path folder = fs::path(main()->bundlePath()) / "Frameworks";
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory() && it->path().extension() == ".framework")
      paths.push_back(it->path().string());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<std::shared_ptr<Bundle>> out;
  for (auto& p : paths) out.push_back(std::make_shared<Bundle>(p));
  return out;
}

nlohmann::json Bundle::infoDictionary() const { return loadedInfo(); }

const nlohmann::json& Bundle::loadedInfo() const {
  std::call_once(infoOnce_, [this] {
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
  if (file.find('/') != std::string::npos || file == "." || file == "..") return std::nullopt;
  std::string path = FileIO::joinPath(path_, file);
  std::error_code ec;
  if (!fs::exists(path, ec)) return std::nullopt;
  return path;
}

std::optional<std::string> Bundle::appStoreReceiptPath() const {
  for (const char* name : {"sandboxReceipt", "receipt"}) {
    std::string path = FileIO::joinPath(FileIO::joinPath(path_, "_MASReceipt"), name);
    std::error_code ec;
    if (fs::exists(path, ec)) return path;
  }
  return std::nullopt;
}

}  // namespace VeskPlatform
