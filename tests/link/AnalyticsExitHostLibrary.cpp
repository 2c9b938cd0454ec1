// The library that VeskAnalyticsExitHost opens at run time: it starts the analytics kit and
// threads that track on one instance until the process is gone, and tracks one more event on it
// from the host's exit work. Reached by the host through two C entry points.
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/foundation/AppContainer.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/kits/AnalyticsKitTesting.h"

namespace {

constexpr int kTrackingThreads = 4;
constexpr const char* kInstance = "game";
constexpr const char* kExitWorkEvent = "tracked_by_the_hosts_exit_work";

}  // namespace

// Starts the kit under `root` and the threads that track for ever. False when the kit refuses.
extern "C" __attribute__((visibility("default"))) bool veskExitHostStart(const char* root) {
  VeskPlatform::AppContainer::setRoot(root);
  const auto instance =
      VeskPlatform::AnalyticsKit::start({kInstance, "app-1", "https://collector.example"});
  if (!instance) return false;
  instance->track("started", {});
  for (int thread = 0; thread < kTrackingThreads; ++thread) {
    std::thread([instance, thread] {
      for (unsigned i = 0;; ++i) {
        instance->track("t" + std::to_string(thread) + "_" + std::to_string(i), {{"i", i}});
      }
    }).detach();
  }
  return true;
}

// The host's exit work, after the kit's files were closed: once a tracking thread waits for the
// process to go (a few seconds at most; it tracks again at once), tracks on the same instance.
// True when the event's line is the file's last once track() returned.
extern "C" __attribute__((visibility("default"))) bool veskExitHostTrackAtExit() {
  const auto instance = VeskPlatform::AnalyticsKit::instance(kInstance);
  if (!instance) return false;
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (VeskPlatform::AnalyticsKitTesting::threadsWaitingForTheEnd() == 0 &&
         std::chrono::steady_clock::now() < bound) {
    std::this_thread::yield();
  }
  instance->track(kExitWorkEvent, {{"at", "exit"}});
  std::ifstream in(instance->eventFilePath());
  std::string line, last;
  while (std::getline(in, line)) last = line;
  const auto parsed = nlohmann::json::parse(last, nullptr, false);
  return parsed.is_object() && parsed.value("event", "") == kExitWorkEvent;
}
