// A program written the way a game or a plug-in module is: it includes only the umbrella header and
// links only the shared core library. It takes the address of every free function and every static
// member function that the public headers declare, so that a declaration without an exported
// definition fails the build at link time, and calls the ones that need no app set-up.
#include <cstdio>
#include <string>
#include <vector>

#include "VeskAPI/VeskAPI.h"

using namespace VeskAPI;

namespace {

using AnyFunction = void (*)();
std::vector<AnyFunction> gAddresses;

template <typename F>
void keep(F* function) {
  gAddresses.push_back(reinterpret_cast<AnyFunction>(function));
}

int gPassed = 0;
int gFailed = 0;

void check(bool ok, const char* what) {
  if (ok) {
    ++gPassed;
  } else {
    ++gFailed;
    std::printf("FAILED: %s\n", what);
  }
}
#define CHECK(condition) check((condition), #condition)

void keepFreeFunctions() {
  keep(&kDeviceIdentifierID);
  keep(&sdkDelegate);
  keep(&setSdkDelegate);
  keep(&daduDIDPlatformTypeFromRaw);
  keep(&daduDIDShareTypeFromRaw);
  keep(&toMilliseconds);
  keep(&toISO8601);
  keep(static_cast<const char* (*)(Region)>(&rawValue));
  keep(&regionFromRaw);
  keep(static_cast<const char* (*)(VeskLogCategory)>(&rawValue));
  keep(&veskLogCategoryFromRaw);
  keep(static_cast<const char* (*)(VeskModuleName)>(&rawValue));
  keep(&veskModuleNameFromRaw);
  keep(&frameworkName);
  keep(&veskShareTypeFromRaw);
  keep(static_cast<const char* (*)(WebCmd)>(&rawValue));
  keep(&webCmdFromRaw);
  keep(&toMetadata);
  keep(&info);
  keep(&warning);
  keep(&error);
  keep(&Util::deviceID);
  keep(&Util::initActiveStatus);
  keep(&Util::isFirstActive);
  keep(&Util::getUUID);
  keep(&Util::getIDFV);
  keep(&Util::getOSName);
  keep(&Util::getOSVersion);
  keep(&Util::deviceBrand);
  keep(&Util::deviceModel);
  keep(&Util::getDeviceModelCode);
  keep(&Util::getDeviceModel);
  keep(&Util::getPrimarySystemLanguage);
  keep(&Util::getAppDistro);
  keep(&Util::appVersion);
  keep(&Util::getBundleInFramwork);
  keep(&Util::getImage);
  keep(&Util::getFilePath);
  keep(&Util::creatImageWithColor);
  keep(&Util::getConfigFileDict);
  keep(&Util::getSchemeWithKey);
}

// Posting on the bus links as registering does (an event needs the app set up, so it is not run).
void postOnTheBus() {
  EventDispatcher::shared().registerHandler<ItemConsumeEvent>(
      [](const std::shared_ptr<ItemConsumeEvent>&) {});
  EventDispatcher::shared().dispatch(std::make_shared<ItemConsumeEvent>("6.00"));
}

void keepStaticMembers() {
  keep(&postOnTheBus);
  keep(&DaduDID::shared);
  keep(&DaduDIDShareOptions::platformFromRaw);
  keep(&EventDispatcher::shared);
  keep(&ModuleRegistry::registerClass);
  keep(&ModuleRegistry::make);
  keep(&Product::fromJSON);
  keep(&RouterManager::facebookLogin);
  keep(&RouterManager::naverLogin);
  keep(&RouterManager::lineLogin);
  keep(&RouterManager::initThirdPart);
  keep(&RouterManager::shareWith);
  keep(static_cast<void (*)(VeskPlatform::UIApplication&, const std::optional<nlohmann::json>&)>(
      &RouterManager::application));
  keep(static_cast<void (*)(VeskPlatform::UIApplication&, const VeskPlatform::URL&,
                            const nlohmann::json&)>(&RouterManager::application));
  keep(&RouterManager::moduleClass);
  keep(&VeskLogger::defaultLogger);
  keep(&VeskLogger::login);
  keep(&VeskLogger::payment);
  keep(&VeskLogger::tracking);
  keep(&VeskLogger::makeHandler);
  keep(&VeskLogger::options);
  keep(&VeskLogger::setConsoleOutput);
  keep(&VeskLogger::consoleOutput);
}

// Functions that need no app root, bundle or main queue.
void callPureFunctions() {
  CHECK(std::string(rawValue(Region::domestic)) == "domestic");
  CHECK(regionFromRaw("oversea") == Region::oversea);
  CHECK(!regionFromRaw("global").has_value());
  CHECK(veskShareTypeFromRaw(2) == VeskShareType::line);
  CHECK(daduDIDPlatformTypeFromRaw(54) == DaduDIDPlatformType::NAVER);
  CHECK(daduDIDShareTypeFromRaw(1).has_value());
  CHECK(DaduDIDShareOptions::platformFromRaw(1) == DaduDIDShareOptions::Platform::system);
  CHECK(!DaduDIDShareOptions::platformFromRaw(2).has_value());
  CHECK(veskLogCategoryFromRaw(rawValue(VeskLogCategory::Login)) == VeskLogCategory::Login);
  CHECK(veskModuleNameFromRaw(rawValue(VeskModuleName::bdaSignal)) == VeskModuleName::bdaSignal);
  CHECK(!frameworkName(VeskModuleName::bdaSignal).empty());
  CHECK(toMilliseconds(std::chrono::system_clock::time_point(std::chrono::seconds(1))) == 1000);
  CHECK(!toISO8601(std::chrono::system_clock::time_point()).empty());
  CHECK(std::string(PARAMETERKEY::bdaEnabled) == "com.zorvit.dadudid.bda_enabled");
  CHECK(std::string(kSDKVersionGB) == "2.0");
  CHECK(webCmdFromRaw(rawValue(WebCmd::createCaptcha)) == WebCmd::createCaptcha);
  CHECK(!webCmdFromRaw("Close").has_value());
  const WebViewController page("https://example.com/", false, false, true, 150, 0);
  CHECK(page.size().width == 70 && page.size().height == 90);
}

}  // namespace

int main() {
  keepFreeFunctions();
  keepStaticMembers();
  CHECK(gAddresses.size() > 60);
  for (const auto function : gAddresses) CHECK(function != nullptr);
  callPureFunctions();
  std::printf("%d passed, %d failed\n", gPassed, gFailed);
  return gFailed == 0 ? 0 : 1;
}
