#include "DouyinUOPManager.h"

#include <mutex>

#include "DouyinTracking.h"
#include "UOPTrackerOC.h"
#include "VeskAPI/VeskLogger.h"

namespace VeskDouyinUOP {

using namespace VeskAPI;

namespace {

const VeskPlatform::Logger& logger() { return VeskLogger::tracking(); }

// What the module keeps for the process: the launch options of the game's launch (an empty
// object until then) and the settings of the latest start. Written on the main thread; locked so
// that a reader on another thread sees a whole value.
struct State {
  std::mutex mutex;
  nlohmann::json launchOptions = nlohmann::json::object();
  std::optional<DouyinUOPOptions> options;
};
State& state() {
  static auto* const instance = new State();  // lives for the process
  return *instance;
}

const VeskAPI::ModuleRegistrar<DouyinUOPManager> registrar("VeskDouyinUOP.DouyinUOPManager");

}  // namespace

void DouyinUOPManager::handleInitThirdPart(VeskModuleName /*kind*/, const nlohmann::json& settings,
                                           const std::string& /*thinkingDistinctId*/) {
  if (!settings.is_object() || settings.empty()) {
    warning(logger(), "Douyin UOP: the config is empty");
    return;
  }
  const DouyinUOPOptions read(settings);
  nlohmann::json launchOptions;
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.options = read;
    launchOptions = s.launchOptions;  // a later launch hook does not reach this start
  }
  if (read.appId.empty()) {
    warning(logger(), "Douyin UOP: the appId is Empty");
    return;
  }
  if (read.appName.empty()) {
    warning(logger(), "Douyin UOP: the appName is Empty");
    return;
  }
  info(logger(), "appId:" + read.appId + ", appName:" + read.appName);
  UOPTrackerOC::registUserAggregationStatusNotification();
  UOPTrackerOC::requestIDFAPermissionWithAppId(read.appId, read.appName, read.debugMode,
                                               launchOptions, &DouyinUOPManager::onStartCompleted);
}

void DouyinUOPManager::onStartCompleted(const std::optional<VeskPlatform::KitError>& error) {
  if (error) {
    VeskAPI::error(logger(), "Douyin UOP: start fail:" + error->localizedDescription);
    return;
  }
  // However often the module is started, or the platform answers, the events are subscribed once.
  DouyinTracking::registerEventHandlers();
  info(logger(), "Douyin UOP: start sucess");
}

void DouyinUOPManager::handleDidFinishLaunching(
    VeskPlatform::UIApplication& /*application*/,
    const std::optional<nlohmann::json>& launchOptions) {
  if (!launchOptions) return;
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.launchOptions = *launchOptions;
}

}  // namespace VeskDouyinUOP
