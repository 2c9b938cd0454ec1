#include <mutex>

#include "VeskAPI/UtilDevice.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/NeverDestroyed.h"

namespace VeskAPI::Util {

namespace {
// The resource bundle of the SDK's screens, shipped inside the framework.
constexpr const char* kResourceBundleName = "DaduDIDResource.bundle";

std::mutex& bundleMutex() {
  static std::mutex m;
  return m;
}
// The bundle found first; kept for the process, never destroyed (read during exit too).
std::shared_ptr<VeskPlatform::Bundle>& bundleSlot() {
  static VeskPlatform::NeverDestroyed<std::shared_ptr<VeskPlatform::Bundle>> slot;
  return *slot;
}

// Names reach the file system as path components; a separator or a parent reference could leave
// the bundle, so such names are refused.
bool isPlainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos &&
         name.find("..") == std::string::npos;
}
}  // namespace

std::shared_ptr<VeskPlatform::Bundle> getBundleInFramwork(const std::string& name) {
  if (!isPlainName(name)) return nullptr;
  std::lock_guard<std::mutex> lock(bundleMutex());
  auto& slot = bundleSlot();
  if (slot) return slot;
  for (const auto& framework : VeskPlatform::Bundle::allFrameworks()) {
    auto path = framework->pathForResource(name, "");
    if (!path) continue;
    if (auto bundle = VeskPlatform::Bundle::open(*path)) {
      slot = bundle;
      return bundle;
    }
  }
  return nullptr;
}

std::optional<VeskPlatform::UIImage> getImage(const std::string& bundleName,
                                              const std::string& imageName) {
  if (!isPlainName(imageName)) return std::nullopt;
  auto bundle = getBundleInFramwork(bundleName);
  // Without a bundle there is no folder to look in (never the file system's root).
  if (!bundle) return std::nullopt;
  return VeskPlatform::UIImage::contentsOfFile(
      VeskPlatform::FileIO::joinPath(bundle->resourcePath(), imageName + ".png"));
}

std::optional<std::string> getFilePath(const std::string&, const std::string&) {
  auto bundle = getBundleInFramwork(kResourceBundleName);
  if (!bundle) return std::nullopt;
  return bundle->resourcePath();
}

VeskPlatform::UIImage creatImageWithColor(const VeskPlatform::UIColor& color) {
  return VeskPlatform::UIImage::filled(color, 1, 1);
}

}  // namespace VeskAPI::Util
