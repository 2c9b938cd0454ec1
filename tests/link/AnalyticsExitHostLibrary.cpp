// The library that VeskAnalyticsExitHost opens at run time: it starts the analytics kit and
// threads that track on one instance, and tracks one more event on it from the host's exit work.
// Reached by the host through two C entry points.
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/AppContainer.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/kits/AnalyticsKitTesting.h"

namespace {

constexpr int kTrackingThreads = 4;
constexpr const char* kInstance = "game";
constexpr const char* kExitWorkEvent = "tracked_by_the_hosts_exit_work";

// Whether the threads are the host's workers, which its exit work stops and joins, or detached
// threads that track until the process is gone.
bool gJoined = false;
std::atomic<bool> gStop{false};
// Never destroyed: a joinable thread destroyed at exit would end the process.
auto* const gWorkers = new std::vector<std::thread>();

void trackUntilStopped(std::shared_ptr<VeskPlatform::AnalyticsInstance> instance, int thread) {
  for (unsigned i = 0; !gStop.load(); ++i) {
    instance->track("t" + std::to_string(thread) + "_" + std::to_string(i), {{"i", i}});
  }
}

std::vector<std::string> eventsInTheFile(const std::string& path) {
  std::vector<std::string> events;
  std::ifstream in(path);
  for (std::string text; std::getline(in, text);) {
    const auto line = nlohmann::json::parse(text, nullptr, false);
    events.push_back(line.is_object() ? line.value("event", "") : "<not a whole line>");
  }
  return events;
}

}  // namespace

// Starts the kit under `root` and the threads that track: with `joined`, workers that track until
// the host's exit work stops them; else detached threads that track for ever. False when the kit
// refuses.
extern "C" __attribute__((visibility("default"))) bool veskExitHostStart(const char* root,
                                                                         bool joined) {
  VeskPlatform::AppContainer::setRoot(root);
  const auto instance =
      VeskPlatform::AnalyticsKit::start({kInstance, "app-1", "https://collector.example"});
  if (!instance) return false;
  instance->track("started", {});
  gJoined = joined;
  for (int thread = 0; thread < kTrackingThreads; ++thread) {
    std::thread worker(trackUntilStopped, instance, thread);
    if (joined) {
      gWorkers->push_back(std::move(worker));
    } else {
      worker.detach();
    }
  }
  return true;
}

// What the host's exit work found; 0 when all is well.
enum ExitWorkResult : int {
  kAllWell = 0,
  kLineNotWritten = 3,     // the exit work's line was not whole in the file once track() returned
  kNoTrackAfterClose = 4,  // no thread tracked after the kit's files were closed, within a bound
};

// The host's exit work, after the kit's files were closed: once a thread tracked after the close
// (they track again at once; 30 s at most), stops and joins the workers (joined), then
// tracks on the same instance. Its line is whole in the file once track() returned, and the last
// one when no thread tracks any longer.
extern "C" __attribute__((visibility("default"))) int veskExitHostTrackAtExit() {
  const auto instance = VeskPlatform::AnalyticsKit::instance(kInstance);
  if (!instance) return kLineNotWritten;
  const auto afterTheClose = [] {
    const auto lines = VeskPlatform::AnalyticsKitTesting::linesAfterTheClose();
    return lines.written + lines.dropped;
  };
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (afterTheClose() == 0) {
    if (std::chrono::steady_clock::now() > bound) return kNoTrackAfterClose;
    std::this_thread::yield();
  }
  if (gJoined) {
    gStop = true;
    for (auto& worker : *gWorkers) worker.join();
  }
  instance->track(kExitWorkEvent, {{"at", "exit"}});
  const auto events = eventsInTheFile(instance->eventFilePath());
  if (gJoined) {
    return !events.empty() && events.back() == kExitWorkEvent ? kAllWell : kLineNotWritten;
  }
  for (const auto& event : events) {
    if (event == kExitWorkEvent) return kAllWell;
  }
  return kLineNotWritten;
}
