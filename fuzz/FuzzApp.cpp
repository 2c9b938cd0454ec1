/*
 * Builds a throwaway app on disk for a fuzz process and clears what one input leaves behind for
 * the next. setUpApp() comes first: it creates the folder and its settings file, then points the
 * process-wide container, bundle, clock and logging at their test versions. The folder's path is
 * the state the functions share, and finishInput() belongs after an input's calls.
 */
#include "FuzzApp.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/PropertyList.h"
#include "platform/logging/LogHandler.h"
#include "platform/logging/LoggingSystem.h"
#include "platform/logging/OSLog.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIApplicationTesting.h"

namespace fs = std::filesystem;

namespace VeskFuzz {

namespace {

// Empty until setUpApp() has made the folder, so it also serves as the "already set up" mark.
std::string gFolder;

// Accepts every record and writes none: the fuzzed code still builds its messages and metadata.
// The writers of the log's own handlers have their own program (log_line).
class SilentLogHandler final : public VeskPlatform::LogHandler {
 public:
  void log(VeskPlatform::LogLevel, const std::string&, const std::optional<VeskPlatform::Metadata>&,
           std::string_view, std::string_view, std::string_view, unsigned) override {}
  VeskPlatform::Metadata metadata() const override { return {}; }
  void setMetadata(VeskPlatform::Metadata) override {}
  VeskPlatform::LogLevel logLevel() const override { return VeskPlatform::LogLevel::trace; }
  void setLogLevel(VeskPlatform::LogLevel) override {}
};

// The error_code overload keeps a failed removal from throwing during exit.
void removeFolder() {
  std::error_code ec;
  if (!gFolder.empty()) fs::remove_all(gFolder, ec);
}

}  // namespace

nlohmann::json defaultInfo() {
  return {{"CFBundleIdentifier", "com.example.game"},
          {"CFBundleShortVersionString", "1.4.0"},
          {"DaduDIDAppId", "1001"},
          {"DaduDIDAppKey", "appkey-1001"},
          {"DaduDIDPlanId", "7"}};
}

void setUpApp(const nlohmann::json& info) {
  // A second call changes nothing, even when it brings a different `info`.
  if (!gFolder.empty()) return;
  std::string pattern = (fs::temp_directory_path() / "vesk-fuzz-XXXXXX").string();
  // mkdtemp() replaces the X's in place, so `pattern` holds the real path only after this call.
  if (!mkdtemp(pattern.data())) std::abort();
  gFolder = pattern;
  // Registered after gFolder was constructed, so the handler runs before that string is destroyed.
  std::atexit(removeFolder);

  const std::string root = gFolder + "/root";
  const std::string bundle = gFolder + "/Game.app";
  fs::create_directories(root);
  fs::create_directories(bundle);
  std::ofstream(bundle + "/Info.plist", std::ios::binary)
      << VeskPlatform::PropertyList::toXml(info);
  VeskPlatform::AppContainer::setRoot(root);
  VeskPlatform::Bundle::setMainBundlePath(bundle);
  VeskPlatform::Clock::setCurrent(std::make_shared<VeskPlatform::ManualClock>());

  VeskPlatform::LoggingSystem::bootstrap(
      [](const std::string&) { return std::make_shared<SilentLogHandler>(); });
  VeskPlatform::OSLog::setOutputDescriptor(-1);
}

const std::string& appFolder() { return gFolder; }

void finishInput() {
  // Drained before the resets, so that anything this work adds to the histories is cleared too.
  VeskPlatform::MainQueue::shared().drain();
  VeskPlatform::ProgressHUDTesting::reset();
  VeskPlatform::UIApplicationTesting::reset();
}

// With '|', "a|b|c" gives "a" and "b|c". Both parts are views into the caller's bytes, which must
// outlive them.
std::pair<std::string_view, std::string_view> splitAt(std::string_view bytes, char separator) {
  const auto at = bytes.find(separator);
  if (at == std::string_view::npos) return {bytes, {}};
  return {bytes.substr(0, at), bytes.substr(at + 1)};
}

}  // namespace VeskFuzz
