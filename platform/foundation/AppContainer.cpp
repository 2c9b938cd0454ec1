#include "platform/foundation/AppContainer.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/foundation/FileIO.h"

namespace VeskPlatform {

namespace {
std::mutex& rootMutex() {
  static std::mutex m;
  return m;
}
std::string& rootSlot() {
  static std::string root = [] {
    const char* env = std::getenv("VESK_APP_ROOT");
    return std::string(env && *env ? env : "vesk-app");
  }();
  return root;
}
// Made once per process and folder: the lookups run on every store access.
std::string folder(const std::string& relative) {
  std::string path = FileIO::joinPath(AppContainer::root(), relative);
  FileIO::makeDirectoriesOnce(path, 0700);
  return path;
}
}  // namespace

void AppContainer::setRoot(const std::string& path) {
  std::lock_guard<std::mutex> lock(rootMutex());
  rootSlot() = std::filesystem::absolute(path).string();
}

std::string AppContainer::root() {
  std::lock_guard<std::mutex> lock(rootMutex());
  std::string& r = rootSlot();
  if (!r.empty() && r.front() != '/') r = std::filesystem::absolute(r).string();
  return r;
}

std::string AppContainer::documentsDirectory() { return folder("Documents"); }
std::string AppContainer::libraryDirectory() { return folder("Library"); }
std::string AppContainer::cachesDirectory() { return folder("Library/Caches"); }

}  // namespace VeskPlatform
