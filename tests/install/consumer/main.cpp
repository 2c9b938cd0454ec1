// A small game built against the installed SDK: it sees only the public headers, finds every
// plug-in module it was built with and the one it was not linked with, and makes one SDK call.
#include <link.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "DavarData/SdkBiClient.h"
#include "VeskAPI/VeskAPI.h"
#include "VeskPlatform/foundation/AppContainer.h"
#include "VeskPlatform/foundation/Bundle.h"
#include "VeskPlatform/foundation/MainQueue.h"

namespace {

// Records the start-up's outcome; every other answer is unexpected here.
class InitDelegate : public VeskAPI::DaduDIDCallBackDelegate {
 public:
  std::optional<std::string> failure;
  bool succeeded = false;

  void onInitNotifierSuccess() override { succeeded = true; }
  void onInitNotifierFailureWithResult(const std::string& result) override { failure = result; }
  void onAccountLoginSuccess() override {}
  void onAccountLoginCancel() override {}
  void onAccountLoginFailureWithResult(const std::string&) override {}
  void onAccountBindSuccess() override {}
  void onAccountBindCancel() override {}
  void onAccountBindFailureWithResult(const std::string&) override {}
  void onAccountLogoutSuccess() override {}
  void onAccountLogoutCancel() override {}
  void onAccountLogoutFailureWithResult(const std::string&) override {}
  void onAccountDeleteSuccess() override {}
  void onAccountDeleteFailureWithResult(const std::string&) override {}
  void onSocialShareSuccess() override {}
  void onSocialShareCancel() override {}
  void onSocialShareFailureWithResult(const std::string&) override {}
  void onAccountKickedOutWithResult(bool) override {}
  void onPaySuccessWithResult(const std::string&) override {}
  void onPayFailureWithResult(const std::string&) override {}
  void onPayCancelWithResult(const std::string&) override {}
};

// Whether a library of the module is in the process, by the file names of the loaded objects (a
// sanitizer's runtime would search a short name from its own folder, not the game's).
bool loaded(const std::string& framework) {
  std::string prefix = "lib" + framework + ".so";
  return dl_iterate_phdr(
             [](struct dl_phdr_info* info, size_t, void* data) {
               const std::string& wanted = *static_cast<const std::string*>(data);
               const std::string path = info->dlpi_name ? info->dlpi_name : "";
               const std::string file = path.substr(path.rfind('/') + 1);
               return file.compare(0, wanted.size(), wanted) == 0 ? 1 : 0;
             },
             &prefix) != 0;
}

}  // namespace

int main() {
  std::set<std::string> expected;
  std::stringstream list(VESK_MODULES);
  for (std::string name; std::getline(list, name, ',');) {
    if (!name.empty()) expected.insert(name);
  }
  const std::string unlinked = VESK_UNLINKED_MODULE;
  int failures = 0;
  // The module the game did not link is not in the process until the core looks for it.
  if (loaded(unlinked)) {
    std::printf("%s: loaded before anything asked for it\n", unlinked.c_str());
    ++failures;
  }
  bool unlinkedKind = false;
  for (int raw = 0; raw <= static_cast<int>(VeskAPI::VeskModuleName::douyinOS); ++raw) {
    const auto kind = static_cast<VeskAPI::VeskModuleName>(raw);
    const std::string framework = VeskAPI::frameworkName(kind);
    if (framework == unlinked) {
      unlinkedKind = true;
      const bool found = VeskAPI::RouterManager::moduleClass(kind) != nullptr && loaded(unlinked);
      std::printf("%s (not linked): %s\n", VeskAPI::rawValue(kind), found ? "found" : "MISSING");
      if (!found) ++failures;
      continue;
    }
    if (expected.count(framework) == 0) continue;
    const bool found = VeskAPI::RouterManager::moduleClass(kind) != nullptr;
    std::printf("%s: %s\n", VeskAPI::rawValue(kind), found ? "found" : "MISSING");
    if (!found) ++failures;
    expected.erase(framework);
  }
  for (const auto& unknown : expected) {
    std::printf("%s: not a module kind\n", unknown.c_str());
    ++failures;
  }
  if (!unlinkedKind) {
    std::printf("%s: not a module kind\n", unlinked.c_str());
    ++failures;
  }

  // One start-up as the game makes it: app folders first, then sdkInitialize on the main thread,
  // then the main queue driven. The bundle holds no app id, so the start-up fails and says so.
  char folder[] = "/tmp/vesk-consumer-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::filesystem::path root(folder);
  std::filesystem::create_directories(root / "Game.app");
  VeskPlatform::AppContainer::setRoot((root / "home").string());
  VeskPlatform::Bundle::setMainBundlePath((root / "Game.app").string());
  auto delegate = std::make_shared<InitDelegate>();
  VeskAPI::DaduDID::shared().sdkInitialize(VeskAPI::DaduDIDOptions(), delegate);
  for (int frame = 0; frame < 100 && !delegate->failure && !delegate->succeeded; ++frame) {
    VeskPlatform::MainQueue::shared().runUntilIdle();
  }
  const auto answer =
      nlohmann::json::parse(delegate->failure.value_or(""), nullptr, /*allow_exceptions=*/false);
  const bool initAnswered =
      !delegate->succeeded && answer.is_object() && answer.contains("sdk") &&
      answer["sdk"].is_object() &&
      answer["sdk"].value("code", int64_t{0}) == VeskAPI::VeskCode::InitFailed &&
      delegate->failure->find("DaduDIDAppId") != std::string::npos;
  std::printf(
      "start-up without an app id: %s\n",
      initAnswered ? "failed as it should" : delegate->failure.value_or("no answer").c_str());
  if (!initAnswered) ++failures;
  std::filesystem::remove_all(root);

  // The SDK's web page is public: a game may make and present one itself.
  const auto page = std::make_shared<VeskAPI::WebViewController>("https://example.com/", true,
                                                                 false, false, 0, 50);
  const bool pageReady = page->size().width == 70 && page->size().height == 90 &&
                         VeskAPI::webCmdFromRaw("captcha_result") == VeskAPI::WebCmd::createCaptcha;
  std::printf("web page: %s\n", pageReady ? "ready" : "WRONG");
  if (!pageReady) ++failures;
  std::printf("SDK %s\n", VeskAPI::Version::SDKVersion);
  // The reporting client links as a game calls it (its operations are exported).
  auto role = std::make_shared<DavarData::QjDataRoleInfo>();
  role->setRoleId(std::string("r-1"));
  void (*start)(const DavarData::SdkBiClient::Text&, const nlohmann::json&) =
      &DavarData::SdkBiClient::startStatistic;
  std::printf("reporting client %s, role %s\n", start ? "linked" : "missing",
              role->roleId().value_or("").c_str());
  return failures == 0 ? 0 : 1;
}
