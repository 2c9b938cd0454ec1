// How the game's main thread fares in a real session as what earlier runs left grows: 1,000 and
// 10,000 charged, unfinished transactions in the store, and in the China flavour as many accounts
// in the stored login history. Each session is a process of its own (the SDK starts once per
// process): this program runs itself with "--play <global|china> <count> <out>", which installs
// the demo's sample app against the in-process servers, leaves the backlog in the store (each
// transaction with the store's signed record, as the store keeps what it charged) and plays:
//  - Global: the start-up (the pay service's store driver is handed the whole backlog; nobody is
//    logged in, so the transactions wait), then a guest login, after which the pay service has the
//    server check every one of them;
//  - China: the start-up, which loads the stored history and makes the pay service, which has the
//    server verify each transaction as the store hands it over.
// The timed span runs from the first SDK call until, in the Global flavour, the game has heard
// the outcome of every transaction (the servers credit them all and the store's queue is empty)
// or, in the China flavour, every transaction's verification has been sent: the China pay service
// sends them as the store hands the backlog over, thousands at once, more than the in-process
// servers answer in a bench's time.
// Counters: longest_ms is the longest main-thread slice of the span (an SDK call or a main-queue
// task), over_frame the slices longer than a frame (16.7 ms), tasks the main-queue tasks, and
// handled the transactions credited (Global) or whose verification was sent (China). Goal: at
// most 16 ms at 10,000.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "BenchSupport.h"
#include "PlayInChild.h"
#include "SampleApp.h"
#include "VeskAPI/DaduDID.h"
#include "VeskAPI/EventDispatcher.h"
#include "VeskAPI/IAPSuccessfulEvent.h"
#include "VeskEmulator/Emulator.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/MainQueue.h"
#include "platform/logging/OSLog.h"
#include "platform/storekit/Store.h"
#include "platform/uikit/UIApplication.h"
#include "support/NullDelegate.h"

namespace {

using Real = std::chrono::steady_clock;
std::string gSelf;
using VeskPlatform::MainQueue;
using VeskPlatform::StoreKit::Store;

// What the playing process measures; main thread only.
bool gMeasuring = false;
double gLongestMs = 0;
long gTasks = 0;
long gOverFrame = 0;

void recordSlice(double ms) {
  if (!gMeasuring) return;
  gLongestMs = std::max(gLongestMs, ms);
  if (ms > 16.7) ++gOverFrame;
}

// The game: counts the outcomes it hears, which come on the main thread.
class CountingGame : public VeskTesting::NullDelegate {
 public:
  std::atomic<long> inits{0}, logins{0}, paid{0}, payFailures{0};

  void onInitNotifierSuccess() override { ++inits; }
  void onInitNotifierFailureWithResult(const std::string&) override { ++inits; }
  void onAccountLoginSuccess() override { ++logins; }
  void onPaySuccessWithResult(const std::string&) override { ++paid; }
  void onPayFailureWithResult(const std::string&) override { ++payFailures; }
  void onPayCancelWithResult(const std::string&) override { ++payFailures; }
};

// The store's kept file as earlier runs left it: `count` charged, unfinished transactions of the
// flavour's product, bought in its storefront. The store signs their records when it opens.
void keepBacklog(bool china, long count) {
  nlohmann::json list = nlohmann::json::array();
  for (long id = 1; id <= count; ++id) {
    list.push_back({{"id", id},
                    {"productId", china ? "gold_60_cn" : "gold_60"},
                    {"applicationUsername", ""},
                    {"storefront", china ? "CHN" : "USA"},
                    {"purchaseDateMs", 1765700000000 + id},
                    {"external", false},
                    {"appAccountToken", nullptr},
                    {"verificationError", nullptr}});
  }
  const std::string path = Store::keptTransactionsPath();
  VeskPlatform::FileIO::makeDirectories(path.substr(0, path.find_last_of('/')), 0700);
  VeskPlatform::FileIO::writeFileAtomically(
      path, nlohmann::json{{"lastId", count}, {"transactions", list}}.dump(), 0600);
}

VeskPlatform::Keychain appKeychain() {
  return VeskPlatform::Keychain(VeskPlatform::Bundle::main()->bundleIdentifier().value_or(""));
}

// The device identifier that the app's first run stored.
void keepDeviceIdentifier() {
  appKeychain().set(
      VeskPlatform::Bundle::main()->bundleIdentifier().value_or("") + "_deviceIdentifierID",
      "3F2504E0-4F89-41D3-9A0C-0305E82C3301");
}

// The login history as an app that kept every account would have stored it, newest first.
void keepHistory(long count) {
  auto stored = nlohmann::json::array();
  for (long i = 0; i < count; ++i) {
    stored.push_back({{"passport", "138" + std::to_string(10000000 + i)},
                      {"token", "token-of-account-" + std::to_string(i)}});
  }
  appKeychain().set("save_user_infos", stored.dump());
}

// Runs a call of the game on the main thread as one slice.
template <class Call>
void call(Call work) {
  const auto start = Real::now();
  work();
  recordSlice(std::chrono::duration<double, std::milli>(Real::now() - start).count());
}

// The playing process. Returns its exit status; what it measured goes to `outPath`.
int play(const std::string& flavour, long count, const std::string& outPath) {
  const bool china = flavour == "china";
  VeskPlatform::MainQueue::setTaskObserver([](VeskPlatform::Duration ran) {
    if (gMeasuring) ++gTasks;
    recordSlice(std::chrono::duration<double, std::milli>(ran).count());
  });
  VeskPlatform::OSLog::setOutputDescriptor(::open("/dev/null", O_WRONLY | O_CLOEXEC));

  VeskDemo::SampleApp::Settings settings;
  settings.domestic = china;
  VeskDemo::SampleApp app(settings);
  VeskEmulator::Options options;
  options.storeRecordsDir = app.storeRecordsPath();
  VeskEmulator::Emulator emulator(options);
  emulator.start();
  app.setServerUrl(emulator.baseUrl());
  settings.serverUrl = emulator.baseUrl();
  // What earlier runs left in the keychain store, read by this process's start-up as it would be.
  if (!VeskBench::asAnEarlierRun([&] {
        keepDeviceIdentifier();
        if (china) keepHistory(count);
      })) {
    return 1;
  }
  keepBacklog(china, count);
  app.startStore(settings);  // signs the backlog's records, as the store completes its charges

  auto game = std::make_shared<CountingGame>();
  auto& sdk = VeskAPI::DaduDID::shared();
  // The China pay service tells the modules of each transaction it has the server verify.
  std::atomic<long> verifying{0};
  VeskAPI::EventDispatcher::shared().registerHandler<VeskAPI::IAPSuccessfulEvent>(
      [&verifying](const std::shared_ptr<VeskAPI::IAPSuccessfulEvent>&) { ++verifying; });
  const auto bound = std::chrono::minutes(10);
  gMeasuring = true;
  const auto start = Real::now();
  call([&] { sdk.sdkInitialize(VeskAPI::DaduDIDOptions(), game); });
  call([&] { sdk.application(VeskPlatform::UIApplication::shared(), std::nullopt); });
  bool done = MainQueue::shared().runUntil([&] { return game->inits > 0; }, bound);
  if (done && !china) {
    call([&] { sdk.accountLogin(R"({"accountType":"1"})", nullptr); });
    done = MainQueue::shared().runUntil([&] { return game->logins > 0; }, bound);
  }
  if (china) {
    done = done && MainQueue::shared().runUntil([&] { return verifying >= count; }, bound);
  } else {
    done = done && MainQueue::shared().runUntil(
                       [&] { return game->paid + game->payFailures >= count; }, bound);
    MainQueue::shared().drain();
  }
  const double seconds = std::chrono::duration<double>(Real::now() - start).count();
  gMeasuring = false;

  long handled = verifying;
  if (!china) {
    const long unfinished = static_cast<long>(Store::shared().unfinishedTransactions().size());
    handled = unfinished == 0 ? static_cast<long>(emulator.ledger().size()) : 0;
  }
  const nlohmann::json out = {{"complete", done && handled == count},
                              {"seconds", seconds},
                              {"longest_ms", gLongestMs},
                              {"tasks", gTasks},
                              {"over_frame", gOverFrame},
                              {"handled", handled}};
  std::ofstream(outPath) << out.dump();
  // Requests may still be under way (China): the process ends here, as a killed game would.
  std::fflush(nullptr);
  ::_exit(0);
}

void session(benchmark::State& state, const std::string& flavour) {
  nlohmann::json measured;
  for (auto _ : state) {
    measured = VeskBench::playInChild(gSelf, {"--play", flavour, std::to_string(state.range(0))});
    if (!measured.is_object() || !measured.value("complete", false)) break;
    state.SetIterationTime(measured["seconds"].get<double>());
  }
  if (!measured.is_object() || !measured.value("complete", false)) {
    state.SkipWithError("the session did not handle every transaction");
    return;
  }
  for (const char* counter : {"longest_ms", "tasks", "over_frame", "handled"})
    state.counters[counter] = measured[counter].get<double>();
}

void BM_GlobalSession(benchmark::State& state) { session(state, "global"); }
void BM_ChinaSession(benchmark::State& state) { session(state, "china"); }

BENCHMARK(BM_GlobalSession)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChinaSession)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--play")
    return play(argv[2], std::stol(argv[3]), argv[4]);
  gSelf = argv[0];
  for (const char* flavour : {"Global", "China"}) {
    const std::string bench = std::string("BM_") + flavour + "Session/";
    benchmark::AddCustomContext(std::string("goal:longest main-thread slice, ") + flavour +
                                    " session with 10,000 unfinished, ms",
                                bench + "10000/iterations:1/manual_time longest_ms <= 16");
    benchmark::AddCustomContext(
        std::string("ratio:") + flavour + " session, 10,000 against 1,000 unfinished",
        bench + "10000/iterations:1/manual_time " + bench + "1000/iterations:1/manual_time 15");
    for (const char* size : {"1000", "10000"}) {
      benchmark::AddCustomContext(
          std::string("info:") + flavour + " session with " + size +
              " unfinished, longest slice ms / slices over a frame / tasks / handled",
          bench + size + "/iterations:1/manual_time longest_ms over_frame tasks handled");
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
