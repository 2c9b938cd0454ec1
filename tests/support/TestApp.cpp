#include "support/TestApp.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/PropertyList.h"
#include "platform/webkit/ScriptedWebEngine.h"
#include "support/ChildProcess.h"

namespace fs = std::filesystem;

// Every view that sizes itself by its text measures it with pango. The system's fontconfig loses a
// few hundred bytes once per process while it reads its configuration (the rule that rejects bitmap
// fonts), the first time pango lays out a text. The leak checker of the sanitizer runs reads these
// suppressions from the program itself: every test program links this file, so each carries it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
// A forked child holds what the parent's other threads held at the fork (a line being written, an
// event being built) with no thread left to free it: its leak check would report the parent's
// work, so a child of forkChild has none.
extern "C" int __lsan_is_turned_off() { return VeskTesting::inForkedChild ? 1 : 0; }

namespace VeskTesting {

nlohmann::json TestApp::defaultInfo() {
  return {{"CFBundleIdentifier", "com.example.game"},
          {"CFBundleShortVersionString", "1.4.0"},
          {"DaduDIDAppId", "1001"},
          {"DaduDIDAppKey", "appkey-1001"},
          {"DaduDIDPlanId", "7"}};
}

TestApp::TestApp(const nlohmann::json& info) {
  std::string tmpl = (fs::temp_directory_path() / "vesk-test-XXXXXX").string();
  char* made = mkdtemp(tmpl.data());
  folder_ = made ? made : tmpl;
  fs::create_directories(rootPath());
  fs::create_directories(bundlePath());
  VeskPlatform::AppContainer::setRoot(rootPath());
  writeInfo(info);
  clock_ = std::make_shared<VeskPlatform::ManualClock>();
  VeskPlatform::Clock::setCurrent(clock_);
  // Web views run in the scripted engine (a test of the browser engine chooses it after this).
  // The pages of the loopback servers tests run (the emulator's captcha and agreement pages) load
  // there, empty; any other address fails unless a test scripts it.
  VeskPlatform::WebEngine::setFactory(VeskPlatform::ScriptedWebEngine::factory());
  VeskPlatform::ScriptedWebEngine::script("http://127.0.0.1:*", {});
}

TestApp::~TestApp() {
  VeskPlatform::Clock::setCurrent(nullptr);
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

std::string TestApp::rootPath() const { return folder_ + "/root"; }
std::string TestApp::bundlePath() const { return folder_ + "/Game.app"; }

void TestApp::writeInfo(const nlohmann::json& info) {
  writeBundleFile("Info.plist", VeskPlatform::PropertyList::toXml(info));
  VeskPlatform::Bundle::setMainBundlePath(bundlePath());  // re-read on next use
}

void TestApp::writeBundleFile(const std::string& relativePath, const std::string& bytes) {
  fs::path path = fs::path(bundlePath()) / relativePath;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace VeskTesting
