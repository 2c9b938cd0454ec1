// How the game's main thread fares as the store's backlog of unfinished transactions grows (1,000
// and 10,000 kept by earlier runs), with the transaction-observer store driver:
//  - BM_AddObserver: the driver is made at start-up and added to the payment queue, which hands it
//    the whole backlog; measured from the add until the main queue is idle again;
//  - BM_NextPurchase: with the backlog delivered, the next purchase up to its payment being added
//    to the queue (the products answer, which looks through every queued transaction).
// Counters: longest_ms is the longest main-thread slice while the work runs (the add call itself
// or any main-queue task), tasks the number of main-queue tasks. Goal: at most 16 ms at 10,000.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "ThirdParty/Apple/IAP/IAPManager.h"
#include "VeskAPI/VeskLoggerSetup.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/MainQueue.h"
#include "platform/logging/OSLog.h"
#include "platform/storekit/Store.h"

namespace {

using Clock = std::chrono::steady_clock;
using VeskPlatform::StoreKit::Store;

std::string gFolder;
double gLongestMs = 0;
long gTasks = 0;

void recordTask(VeskPlatform::Duration ran) {
  gLongestMs = std::max(gLongestMs, std::chrono::duration<double, std::milli>(ran).count());
  ++gTasks;
}

void resetSlices() {
  gLongestMs = 0;
  gTasks = 0;
}

// A store opened on an app root whose earlier runs left `count` charged, unfinished transactions.
void openStoreWithBacklog(std::int64_t count) {
  Store::shared().shutdown();
  nlohmann::json list = nlohmann::json::array();
  for (std::int64_t id = 1; id <= count; ++id) {
    list.push_back({{"id", id},
                    {"productId", "gem.60"},
                    {"applicationUsername", "order-" + std::to_string(id)},
                    {"storefront", "CHN"},
                    {"purchaseDateMs", 1765700000000 + id},
                    {"external", false},
                    {"appAccountToken", nullptr},
                    {"verificationError", nullptr}});
  }
  const std::string path = Store::keptTransactionsPath();
  VeskPlatform::FileIO::makeDirectories(path.substr(0, path.find_last_of('/')), 0700);
  VeskPlatform::FileIO::writeFileAtomically(
      path, nlohmann::json{{"lastId", count}, {"transactions", list}}.dump(), 0600);
  Store::Settings settings;
  settings.catalogueFile = gFolder + "/catalogue.json";
  Store::shared().configure(settings);
}

void drain() {
  for (int i = 0; i < 3; ++i) {
    Store::shared().waitUntilIdle(std::chrono::seconds(30));
    VeskPlatform::MainQueue::shared().runUntilIdle();
  }
}

// Runs `work` on the main thread, then the main queue until idle: the work's own time counts as a
// slice too. Returns the seconds it all took.
template <class Work>
double timedOnMainThread(Work work) {
  resetSlices();
  const auto start = Clock::now();
  work();
  const double callMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  VeskPlatform::MainQueue::shared().runUntilIdle();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  gLongestMs = std::max(gLongestMs, callMs);
  return seconds;
}

void BM_AddObserver(benchmark::State& state) {
  double longest = 0;
  long tasks = 0;
  for (auto _ : state) {
    openStoreWithBacklog(state.range(0));
    std::shared_ptr<VeskAPI::IAPManager> driver;
    const double seconds = timedOnMainThread([&] { driver = VeskAPI::IAPManager::make(nullptr); });
    state.SetIterationTime(seconds);
    longest = std::max(longest, gLongestMs);
    tasks = gTasks;
    drain();
  }
  state.counters["longest_ms"] = longest;
  state.counters["tasks"] = static_cast<double>(tasks);
}

void BM_NextPurchase(benchmark::State& state) {
  double longest = 0;
  for (auto _ : state) {
    openStoreWithBacklog(state.range(0));
    auto driver = VeskAPI::IAPManager::make(nullptr);
    drain();
    const double seconds = timedOnMainThread([&] { driver->requestProduct("gem.60", "order-0"); });
    state.SetIterationTime(seconds);
    longest = std::max(longest, gLongestMs);
    drain();
  }
  state.counters["longest_ms"] = longest;
}

BENCHMARK(BM_AddObserver)->Arg(1000)->Arg(10000)->UseManualTime()->Iterations(3);
BENCHMARK(BM_NextPurchase)->Arg(1000)->Arg(10000)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "growth-bench-XXXXXX").string();
  gFolder = mkdtemp(tmpl.data()) ? tmpl : "growth-bench";
  VeskPlatform::AppContainer::setRoot(gFolder + "/root");
  std::filesystem::create_directories(gFolder + "/Game.app");
  VeskPlatform::Bundle::setMainBundlePath(gFolder + "/Game.app");
  VeskPlatform::FileIO::writeFileAtomically(
      gFolder + "/catalogue.json",
      R"({"products":[{"id":"gem.60","name":"60 Gems","price":"6.00","currency":"CNY"}]})", 0600);
  // The driver's log lines go where a game's go (the system log, kept quiet here), not to stderr.
  VeskPlatform::OSLog::setOutputDescriptor(-1);
  VeskAPI::VeskLogger::initHandlers();
  VeskPlatform::MainQueue::setTaskObserver(recordTask);
  benchmark::AddCustomContext(
      "goal:longest main-thread slice, store observer added with 10,000 unfinished, ms",
      "BM_AddObserver/10000/iterations:3/manual_time longest_ms <= 16");
  benchmark::AddCustomContext(
      "goal:longest main-thread slice, next purchase with 10,000 unfinished, ms",
      "BM_NextPurchase/10000/iterations:3/manual_time longest_ms <= 16");
  benchmark::AddCustomContext("ratio:observer added, 10,000 against 1,000 unfinished",
                              "BM_AddObserver/10000/iterations:3/manual_time "
                              "BM_AddObserver/1000/iterations:3/manual_time 15");
  benchmark::AddCustomContext("ratio:next purchase, 10,000 against 1,000 unfinished",
                              "BM_NextPurchase/10000/iterations:3/manual_time "
                              "BM_NextPurchase/1000/iterations:3/manual_time 15");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Store::shared().shutdown();
  std::error_code ec;
  std::filesystem::remove_all(gFolder, ec);
  return 0;
}
