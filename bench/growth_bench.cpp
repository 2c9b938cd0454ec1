// What a game sees as the store's backlog grows: a real session of each flavour, against the
// in-process servers, with 1,000 and 10,000 charged, unfinished transactions that earlier runs left
// in the store, and in the China flavour as many accounts in the stored login history. The game is
// the demo's: its delegate, every plug-in module linked, the data-reporting module started after
// the start-up. Each session is a process of its own (the SDK starts once per process): this
// program runs itself with "--play <global|china> <count> <out>", which installs the demo's sample
// app against the in-process servers, leaves the backlog in the store (each transaction with the
// store's signed record, as the store keeps what it charged) and plays:
//  - Global: the start-up (the pay service's store driver is handed the whole backlog; nobody is
//    logged in, so the transactions wait), then a guest login, after which the pay service has the
//    server check every one of them;
//  - China: the start-up, which loads the stored history and makes the pay service, which has the
//    server verify each transaction as the store hands it over.
// The game pumps the main queue once per frame: each runUntilIdle() call is a frame, timed whole,
// and the queue's task hook times each task in it. The session runs from the game's first SDK call
// until the game has heard the outcome of every transaction through its delegate (a pay success
// is a credit; a pay failure or cancel a failure), or a generous bound passes, which fails the
// bench loudly.
// Counters (the median of kSessions sessions, each in a fresh process): longest_frame_ms,
// frames_over_16ms, longest_task_ms, longest_call_ms (an SDK call the game made), frames (that ran
// work), tasks; credited and failed are the worst of the sessions (fewest credited, most failed),
// incomplete the sessions stopped at the bound (run.sh then prints the growth as not met).
// Goals: the longest frame at most 16 ms at 10,000, the session at 10,000 at most 15 times the one
// at 1,000, and every transaction credited, none failed.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "BenchSupport.h"
#include "DemoDelegate.h"
#include "DemoOutput.h"
#include "PlayInChild.h"
#include "SampleApp.h"
#include "VeskAPI/DaduDID.h"
#include "VeskAPI/RouterManager.h"
#include "VeskEmulator/Emulator.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/MainQueue.h"
#include "platform/logging/OSLog.h"
#include "platform/storekit/Store.h"
#include "platform/uikit/UIApplication.h"

namespace {

using Real = std::chrono::steady_clock;
using VeskPlatform::MainQueue;
using VeskPlatform::StoreKit::Store;

constexpr double kFrameMs = 16.0;
// How long a session may take before the bench gives up on it: far beyond any session that works,
// 10 minutes unless VESK_GROWTH_BOUND_S names a number of seconds (for a quick look at a slow
// build; the playing process reads it too).
std::chrono::seconds sessionBound() {
  const char* seconds = std::getenv("VESK_GROWTH_BOUND_S");
  const long value = seconds ? std::strtol(seconds, nullptr, 10) : 0;
  return value > 0 ? std::chrono::seconds(value) : std::chrono::minutes(10);
}
// How long the game's loop rests after a frame that found nothing to run.
constexpr auto kIdleStep = std::chrono::microseconds(200);
constexpr int kSessions = 3;

double millisecondsOf(Real::duration took) {
  return std::chrono::duration<double, std::milli>(took).count();
}

// What the playing process measures; main thread only.
struct Measured {
  bool on = false;
  double longestFrameMs = 0, longestTaskMs = 0, longestCallMs = 0;
  long frames = 0, framesOver = 0, tasks = 0;
};
Measured gMeasured;

// The game's delegate: the demo's, which prints every callback (here to /dev/null), with the
// outcomes the bench waits for counted on the way. Any thread.
class CountingGame final : public VeskDemo::DemoDelegate {
 public:
  using DemoDelegate::DemoDelegate;

  std::atomic<long> logins{0}, credited{0}, failed{0};
  bool initialised() const { return init() != Init::pending; }

  void onAccountLoginSuccess() override {
    DemoDelegate::onAccountLoginSuccess();
    ++logins;
  }
  void onPaySuccessWithResult(const std::string& r) override {
    DemoDelegate::onPaySuccessWithResult(r);
    ++credited;
  }
  void onPayFailureWithResult(const std::string& r) override {
    DemoDelegate::onPayFailureWithResult(r);
    ++failed;
  }
  void onPayCancelWithResult(const std::string& r) override {
    DemoDelegate::onPayCancelWithResult(r);
    ++failed;
  }
};

// The game's loop on the main thread: one frame is one pass of the main queue.
std::size_t frame() {
  const auto start = Real::now();
  const std::size_t ran = MainQueue::shared().runUntilIdle();
  const double ms = millisecondsOf(Real::now() - start);
  if (gMeasured.on && ran > 0) {
    ++gMeasured.frames;
    gMeasured.longestFrameMs = std::max(gMeasured.longestFrameMs, ms);
    if (ms > kFrameMs) ++gMeasured.framesOver;
  }
  return ran;
}

// Frames until `done` holds or `deadline` passes; returns done().
bool framesUntil(const std::function<bool()>& done, Real::time_point deadline) {
  while (!done()) {
    if (Real::now() >= deadline) return done();
    if (frame() == 0) std::this_thread::sleep_for(kIdleStep);
  }
  return true;
}

// A call of the game into the SDK, made on the main thread between frames.
template <class Call>
void call(Call work) {
  const auto start = Real::now();
  work();
  if (gMeasured.on)
    gMeasured.longestCallMs =
        std::max(gMeasured.longestCallMs, millisecondsOf(Real::now() - start));
}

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

// The playing process. Returns its exit status; what it measured goes to `outPath`.
int play(const std::string& flavour, long count, const std::string& outPath) {
  const bool china = flavour == "china";
  MainQueue::setTaskObserver([](VeskPlatform::Duration ran) {
    if (!gMeasured.on) return;
    ++gMeasured.tasks;
    gMeasured.longestTaskMs = std::max(gMeasured.longestTaskMs, millisecondsOf(ran));
  });
  VeskPlatform::OSLog::setOutputDescriptor(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  std::FILE* discard = std::fopen("/dev/null", "w");
  if (!discard) return 1;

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
  MainQueue::shared().drain();  // the set-up, outside the measured span

  auto output = std::make_shared<VeskDemo::DemoOutput>(VeskDemo::DemoOutput::Format::text, discard);
  auto game = std::make_shared<CountingGame>(output);
  auto& sdk = VeskAPI::DaduDID::shared();
  const auto deadline = Real::now() + sessionBound();
  gMeasured.on = true;
  const auto start = Real::now();
  call([&] { sdk.sdkInitialize(VeskAPI::DaduDIDOptions(), game); });
  call([&] { sdk.application(VeskPlatform::UIApplication::shared(), std::nullopt); });
  bool started = framesUntil([&] { return game->initialised(); }, deadline);
  // The host starts the data-reporting module itself, as the demo does.
  call([&] {
    VeskAPI::RouterManager::initThirdPart(VeskAPI::VeskModuleName::pondo,
                                          {{"channel_name", "vesk_demo"}}, "");
  });
  if (started && !china) {
    call([&] { sdk.accountLogin(R"({"accountType":"1"})", nullptr); });
    started = framesUntil([&] { return game->logins > 0; }, deadline);
  }
  const bool answered =
      started && framesUntil([&] { return game->credited + game->failed >= count; }, deadline);
  const double seconds = std::chrono::duration<double>(Real::now() - start).count();
  gMeasured.on = false;

  const nlohmann::json out = {{"answered", answered},
                              {"seconds", seconds},
                              {"longest_frame_ms", gMeasured.longestFrameMs},
                              {"frames_over_16ms", gMeasured.framesOver},
                              {"longest_task_ms", gMeasured.longestTaskMs},
                              {"longest_call_ms", gMeasured.longestCallMs},
                              {"frames", gMeasured.frames},
                              {"tasks", gMeasured.tasks},
                              {"credited", game->credited.load()},
                              {"failed", game->failed.load()}};
  std::ofstream(outPath) << out.dump();
  // Requests and reports may still be under way: the process ends here, as a killed game would,
  // and the parent removes the app's folder.
  std::fflush(nullptr);
  ::_exit(0);
}

std::string gSelf;

double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void session(benchmark::State& state, const std::string& flavour) {
  const long count = state.range(0);
  std::vector<nlohmann::json> sessions;
  for (auto _ : state) {
    for (int i = 0; i < kSessions; ++i) {
      sessions.push_back(VeskBench::playInChild(gSelf, {"--play", flavour, std::to_string(count)},
                                                sessionBound() + std::chrono::minutes(2)));
    }
  }
  std::map<std::string, std::vector<double>> figures;
  long credited = count, failed = 0, unanswered = 0;
  for (const auto& measured : sessions) {
    if (!measured.is_object()) {
      ++unanswered;
      credited = 0;
      continue;
    }
    if (!measured.value("answered", false)) ++unanswered;
    credited = std::min(credited, measured.value("credited", 0L));
    failed = std::max(failed, measured.value("failed", 0L));
    for (const auto& [name, value] : measured.items())
      if (value.is_number()) figures[name].push_back(value.get<double>());
  }
  if (unanswered > 0) {
    std::fprintf(stderr,
                 "\n*** growth_bench FAILED: %ld of %d %s sessions with %ld unfinished did not "
                 "hear the outcome of every transaction within %ld s (or did not report) ***\n\n",
                 unanswered, kSessions, flavour.c_str(), count,
                 static_cast<long>(sessionBound().count()));
  }
  if (figures.count("seconds") > 0) state.SetIterationTime(medianOf(figures["seconds"]));
  for (const auto& [name, values] : figures)
    if (name != "seconds" && name != "credited" && name != "failed")
      state.counters[name] = medianOf(values);
  state.counters["credited"] = static_cast<double>(credited);
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["incomplete"] = static_cast<double>(unanswered);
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
    const std::string session = std::string(flavour) + " session with ";
    benchmark::AddCustomContext("goal:longest frame, " + session + "10,000 unfinished, ms",
                                bench + "10000/iterations:1/manual_time longest_frame_ms <= 16");
    benchmark::AddCustomContext(
        std::string("ratio:") + flavour + " session time, 10,000 against 1,000 unfinished",
        bench + "10000/iterations:1/manual_time " + bench + "1000/iterations:1/manual_time 15");
    for (const char* size : {"1000", "10000"}) {
      const std::string name = bench + size + "/iterations:1/manual_time";
      const std::string label = session + size + " unfinished";
      benchmark::AddCustomContext("goal:" + label + ", sessions stopped at the bound",
                                  name + " incomplete <= 0");
      benchmark::AddCustomContext("goal:" + label + ", transactions failed", name + " failed <= 0");
      benchmark::AddCustomContext("goal:" + label + ", transactions credited",
                                  name + " credited >= " + size);
      benchmark::AddCustomContext(
          "info:" + label +
              ", longest frame ms / frames over 16 ms / longest task ms / longest SDK call ms "
              "/ frames / tasks",
          name + " longest_frame_ms frames_over_16ms longest_task_ms longest_call_ms frames tasks");
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
