// What draining a backlog costs the store: 10,000 charged, unfinished transactions that earlier
// runs left (each with the store's signed record, listed in the app's receipt) are finished 8 at a
// time every 2 ms, as a game's server verifications come back, through the asynchronous interface.
// The figure is every byte written under the app's folder (the kept file and its journal, the
// receipt, the signed records) from the first finish until the store's thread has settled, counted
// where the bytes go to the kernel (FileIOTesting::WriteWatch): a count that load cannot change,
// since the game's threads wait for the store's thread after each batch. Counters: mb_written (the
// figure, 10^6 bytes), kept_mb (the journal and the kept file's compactions among them), and
// settle_s (from the first finish until the store's thread is idle).
// Goal: at most 40 MB.
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/FileIOTesting.h"
#include "platform/foundation/PropertyList.h"
#include "platform/logging/OSLog.h"
#include "platform/storekit/AsyncStore.h"
#include "platform/storekit/Store.h"
#include "platform/storekit/StoreScripting.h"
#include "testing/VeskDevKeys.h"

namespace {

using Real = std::chrono::steady_clock;
using VeskPlatform::StoreKit::Store;

constexpr std::uint64_t kBacklog = 10000;
constexpr std::uint64_t kBatch = 8;
constexpr auto kEvery = std::chrono::milliseconds(2);

std::string gFolder;

// An app root and a bundle selling one consumable, with the backlog kept as earlier runs left it;
// the store opens on it, signing the records and listing them in the receipt (not measured).
void openStoreWithBacklog() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "store-drain-XXXXXX").string();
  gFolder = mkdtemp(tmpl.data()) ? tmpl : "store-drain";
  VeskPlatform::AppContainer::setRoot(gFolder + "/root");
  const std::string bundle = gFolder + "/Game.app";
  std::filesystem::create_directories(bundle);
  namespace FileIO = VeskPlatform::FileIO;
  FileIO::writeFileAtomically(
      bundle + "/Info.plist",
      VeskPlatform::PropertyList::toXml(
          {{"CFBundleIdentifier", "com.example.game"}, {"CFBundleShortVersionString", "1.4.0"}}),
      0644);
  const nlohmann::json catalogue = {
      {"products",
       {{{"id", "gold_60_cn"}, {"name", "Gold"}, {"price", "6.00"}, {"currency", "CNY"}}}}};
  FileIO::writeFileAtomically(bundle + "/StoreCatalogue.json", catalogue.dump(), 0644);
  VeskPlatform::Bundle::setMainBundlePath(bundle);

  nlohmann::json list = nlohmann::json::array();
  for (std::uint64_t id = 1; id <= kBacklog; ++id) {
    list.push_back({{"id", id},
                    {"productId", "gold_60_cn"},
                    {"applicationUsername", ""},
                    {"storefront", "CHN"},
                    {"purchaseDateMs", 1765700000000 + id},
                    {"external", false},
                    {"appAccountToken", nullptr},
                    {"verificationError", nullptr}});
  }
  const std::string kept = Store::keptTransactionsPath();
  FileIO::makeDirectories(kept.substr(0, kept.find_last_of('/')), 0700);
  FileIO::writeFileAtomically(
      kept, nlohmann::json{{"lastId", kBacklog}, {"transactions", list}}.dump(), 0600);

  Store::Settings settings;
  settings.signingKeyPath = VeskTesting::kDevStorePrivateKeyPath;
  settings.recordsDirectory = gFolder + "/records";
  Store::shared().configure(settings);
  Store::shared().waitUntilIdle(std::chrono::minutes(5));
  FileIO::flushPendingSyncs();
}

void BM_DrainBacklog(benchmark::State& state) {
  openStoreWithBacklog();
  if (Store::shared().unfinishedTransactions().size() != kBacklog)
    return state.SkipWithError("the backlog was not kept");
  double seconds = 0;
  std::uint64_t written = 0, kept = 0;
  for (auto _ : state) {
    VeskPlatform::FileIOTesting::WriteWatch watch(gFolder);
    const auto keptBefore = VeskPlatform::StoreKit::StoreScripting::keptBytesWritten();
    const auto start = Real::now();
    auto next = start;
    for (std::uint64_t first = 1; first <= kBacklog; first += kBatch) {
      for (std::uint64_t id = first; id < first + kBatch && id <= kBacklog; ++id) {
        VeskPlatform::StoreKit::Transaction transaction;
        transaction.id = id;
        transaction.finish();
      }
      next += kEvery;
      std::this_thread::sleep_until(next);
    }
    if (!Store::shared().waitUntilIdle(std::chrono::minutes(10)))
      return state.SkipWithError("the store's thread did not settle");
    seconds = std::chrono::duration<double>(Real::now() - start).count();
    written = watch.bytes();
    kept = VeskPlatform::StoreKit::StoreScripting::keptBytesWritten() - keptBefore;
  }
  if (!Store::shared().unfinishedTransactions().empty())
    return state.SkipWithError("transactions were left unfinished");
  state.SetIterationTime(seconds);
  state.counters["mb_written"] = static_cast<double>(written) / 1e6;
  state.counters["kept_mb"] = static_cast<double>(kept) / 1e6;
  state.counters["settle_s"] = seconds;
  Store::shared().shutdown();
  std::error_code ec;
  std::filesystem::remove_all(gFolder, ec);
}

BENCHMARK(BM_DrainBacklog)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  VeskPlatform::OSLog::setOutputDescriptor(-1);
  const std::string name = "BM_DrainBacklog/iterations:1/manual_time";
  benchmark::AddCustomContext("goal:finishing 10,000 kept transactions: MB written",
                              name + " mb_written <= 40");
  benchmark::AddCustomContext(
      "info:finishing 10,000 kept transactions: MB of the kept file and journal / seconds until "
      "the store settled",
      name + " kept_mb settle_s");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
