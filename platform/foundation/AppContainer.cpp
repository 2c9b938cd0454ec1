#include "platform/foundation/AppContainer.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/foundation/FileIO.h"
#include "platform/foundation/ForkSafety.h"
#include "platform/foundation/NeverDestroyed.h"

namespace VeskPlatform {

namespace {
// The root, as set or as the environment gave it (made absolute on its first read). Never
// destroyed: threads that run while the process exits still name their files from it.
struct Root {
  std::mutex mutex;
  std::string path;
};
Root& rootState() {
  static NeverDestroyed<Root> root;
  return *root;
}
std::mutex& rootMutex() { return rootState().mutex; }
const bool kRootFreeAcrossFork = keepFreeAcrossFork<rootMutex>();

// Made once per process and folder: the lookups run on every store access.
std::string folder(const std::string& relative) {
  std::string path = FileIO::joinPath(AppContainer::root(), relative);
  FileIO::makeDirectoriesOnce(path, 0700);
  return path;
}
}  // namespace

void AppContainer::setRoot(const std::string& path) {
  Root& root = rootState();
  std::lock_guard<std::mutex> lock(root.mutex);
  root.path = std::filesystem::absolute(path).string();
}

std::string AppContainer::root() {
  Root& root = rootState();
  std::lock_guard<std::mutex> lock(root.mutex);
  if (root.path.empty()) {
    const char* env = std::getenv("VESK_APP_ROOT");
    root.path = env && *env ? env : "vesk-app";
  }
  if (root.path.front() != '/') root.path = std::filesystem::absolute(root.path).string();
  return root.path;
}

std::string AppContainer::documentsDirectory() { return folder("Documents"); }
std::string AppContainer::libraryDirectory() { return folder("Library"); }
std::string AppContainer::cachesDirectory() { return folder("Library/Caches"); }

}  // namespace VeskPlatform
