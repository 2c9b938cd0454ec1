// The settings a game hands to the plug-in modules when it starts them, through the core's router
// and the modules' shared libraries as a game links them. The first byte picks the module (and,
// in its high bits, whether the partner kits then report a successful start or a failure); the
// other bytes are the settings as JSON text (bytes that are not JSON are handed over as one text).
//  - every module: initThirdPart with the settings;
//  - Douyin union platform and BDASignal: the settings also as the app's launch options;
//  - Naver login and BDASignal: the member "url" (a text) also as an address opened in the app;
//  - share: the settings also as the share object of a Facebook or a LINE share, whose image and
//    link fields name a small picture in the app folder (a share loads what they name).
// Every share answers at most once; nothing crashes.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "FuzzApp.h"
#include "VeskAPI/RouterManager.h"
#include "VeskAPI/ShareModel.h"
#include "VeskAPI/VeskModuleName.h"
#include "VeskAPI/VeskShareType.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/JSONText.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/URL.h"
#include "platform/kits/CarrierLoginKit.h"
#include "platform/kits/FacebookShareKit.h"
#include "platform/kits/KitCallLog.h"
#include "platform/kits/OSDKKit.h"
#include "platform/kits/SolarEngineKit.h"
#include "platform/kits/TrackingPermission.h"
#include "platform/kits/UnionPlatformKit.h"
#include "platform/uikit/UIApplication.h"

using VeskAPI::RouterManager;
using VeskAPI::VeskModuleName;
namespace fs = std::filesystem;

namespace {

constexpr VeskModuleName kModules[] = {
    VeskModuleName::pondo,     VeskModuleName::solarEngine, VeskModuleName::reyun,
    VeskModuleName::douyinUOP, VeskModuleName::douyinOS,    VeskModuleName::bdaSignal,
    VeskModuleName::share,     VeskModuleName::naverLogin,
};

std::string gPicture;  // a small PNG the share fields name

// A 1x1 PNG.
const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
    0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x08,
    0xd7, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18, 0xdd, 0x8d,
    0xb0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

void share(const nlohmann::json& settings, bool facebook) {
  auto model = std::make_shared<VeskAPI::ShareModel>(settings);
  // The module loads what these name, synchronously: only the picture of the app folder.
  if (!model->shareImageURL.empty()) model->shareImageURL = gPicture;
  if (!facebook && !model->shareLinkURL.empty()) model->shareLinkURL = "file://" + gPicture;
  // The module keeps the completion until the next share replaces it.
  auto answers = std::make_shared<int>(0);
  RouterManager::shareWith(
      facebook ? VeskAPI::VeskShareType::facebook : VeskAPI::VeskShareType::line, model,
      [answers](std::int64_t, std::optional<std::string>, std::optional<VeskAPI::VeskError>,
                std::shared_ptr<VeskAPI::AuthModel>) { ++*answers; });
  // A Facebook dialog answers through the kit: it is cancelled here, as a player would.
  if (auto dialog = VeskPlatform::FacebookShareKit::shared().lastShownDialog()) {
    dialog->fireCancelled();
  }
  if (*answers > 1) std::abort();
}

// The kits answer every start they were asked for, then forget what they were asked.
void answerKits(bool succeed) {
  const std::optional<VeskPlatform::KitError> failure =
      succeed ? std::nullopt
              : std::optional<VeskPlatform::KitError>(VeskPlatform::KitError{-1, "refused"});
  VeskPlatform::TrackingPermission::answer(
      succeed ? VeskPlatform::TrackingPermission::Status::authorized
              : VeskPlatform::TrackingPermission::Status::denied);
  VeskPlatform::MainQueue::shared().drain();
  VeskPlatform::OSDKKit::shared().completeStart(failure);
  VeskPlatform::UnionPlatformKit::shared().completeStart(failure);
  VeskPlatform::SolarEngineKit::sharedInstance().fireInitCompleted(succeed ? 0 : 1);
  VeskFuzz::finishInput();
  VeskPlatform::FacebookShareKit::shared().reset();
  VeskPlatform::KitCallLog::reset();
  // The kits also write each call to a file of the app: removed, so that a long run stays small.
  std::error_code ec;
  fs::remove_all(VeskPlatform::AppContainer::libraryDirectory() + "/Kits", ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VeskFuzz::setUpApp();
  gPicture = VeskFuzz::appFolder() + "/picture.png";
  std::ofstream(gPicture, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  const VeskModuleName kind = kModules[choice % (sizeof kModules / sizeof kModules[0])];
  const bool succeed = (choice & 0x10) == 0;
  const std::string text(VeskFuzz::asText(data + 1, size - 1));
  nlohmann::json settings = VeskPlatform::JSONText::parse(text);
  if (settings.is_discarded()) settings = text;

  RouterManager::initThirdPart(kind, settings, "distinct-1");
  auto& application = VeskPlatform::UIApplication::shared();
  if (kind == VeskModuleName::douyinUOP || kind == VeskModuleName::bdaSignal) {
    RouterManager::application(application, std::optional<nlohmann::json>(settings));
  }
  if ((kind == VeskModuleName::naverLogin || kind == VeskModuleName::bdaSignal) &&
      settings.is_object() && settings.contains("url") && settings["url"].is_string()) {
    if (const auto url = VeskPlatform::URL::make(settings["url"].get<std::string>())) {
      RouterManager::application(application, *url, settings);
    }
  }
  if (kind == VeskModuleName::share) share(settings, (choice & 0x20) != 0);

  answerKits(succeed);
  return 0;
}
