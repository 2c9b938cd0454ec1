// The game's main thread during the demo's default sessions, in both flavours: every SDK call the
// game makes and every task the SDK runs on the main queue, timed in wall time, and every fsync or
// fdatasync the main thread asks for. A frame lasts 16.7 ms: a slice of the main thread longer than
// that drops a frame.
//
// Each flavour is a process of its own (the SDK picks its flavour once per process): this program
// runs itself with "--play <region> <out>", which plays the demo's default session in-process with
// the measuring hooks and writes what it measured to <out>; the benchmark reads it back.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "DemoSession.h"
#include "PlayInChild.h"
#include "platform/foundation/MainQueue.h"

int vesk_demo_main(int argc, char** argv);  // the demo game's main(), built into this program

namespace {

// What the playing process measures. Written from the main thread only, except the sync count.
std::thread::id gMainThread;
std::atomic<bool> gMeasuring{false};
std::atomic<long> gMainThreadSyncs{0};
std::mutex gSlicesMutex;
std::map<std::string, std::vector<double>> gSlices;  // kind -> milliseconds

void record(const std::string& kind, std::chrono::nanoseconds took) {
  std::lock_guard<std::mutex> lock(gSlicesMutex);
  gSlices[kind].push_back(std::chrono::duration<double, std::milli>(took).count());
}

void countSync() {
  if (gMeasuring.load(std::memory_order_relaxed) && std::this_thread::get_id() == gMainThread) {
    gMainThreadSyncs.fetch_add(1, std::memory_order_relaxed);
  }
}

template <typename Real>
Real realFunction(const char* name) {
  return reinterpret_cast<Real>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// In front of the C library's for the whole process, the SDK's libraries included.
extern "C" int fsync(int fd) {
  static const auto real = realFunction<int (*)(int)>("fsync");
  countSync();
  return real(fd);
}
extern "C" int fdatasync(int fd) {
  static const auto real = realFunction<int (*)(int)>("fdatasync");
  countSync();
  return real(fd);
}

namespace {

struct Figures {
  double p50 = 0, p99 = 0, max = 0;
  std::size_t count = 0, overFrame = 0;
};

Figures figuresOf(std::vector<double> values) {
  Figures f;
  if (values.empty()) return f;
  std::sort(values.begin(), values.end());
  auto at = [&](double q) {
    const auto index = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
  };
  f.p50 = at(0.50);
  f.p99 = at(0.99);
  f.max = values.back();
  f.count = values.size();
  f.overFrame = static_cast<std::size_t>(
      std::count_if(values.begin(), values.end(), [](double ms) { return ms > 16.7; }));
  return f;
}

// The playing process: the demo's default session with the hooks in, its output thrown away.
int play(const std::string& region, const std::string& outPath) {
  gMainThread = std::this_thread::get_id();
  VeskPlatform::MainQueue::setTaskObserver([](VeskPlatform::Duration ran) { record("task", ran); });
  VeskDemo::DemoSession::callTimer = [](const char* kind, const std::string& name,
                                        std::chrono::nanoseconds took) {
    record(kind, took);
    if (std::strcmp(kind, "call") == 0) record("call " + name, took);
  };
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull >= 0) ::dup2(devNull, STDOUT_FILENO);
  gMeasuring = true;
  std::string name = "vesk-demo", regionFlag = "--region", regionValue = region;
  char* argv[] = {name.data(), regionFlag.data(), regionValue.data(), nullptr};
  const int status = vesk_demo_main(3, argv);
  gMeasuring = false;

  nlohmann::json out = {{"status", status}, {"syncs", gMainThreadSyncs.load()}};
  std::vector<double> slices;
  {
    std::lock_guard<std::mutex> lock(gSlicesMutex);
    for (const auto& [kind, values] : gSlices) {
      out["slices"][kind] = values;
      if (kind == "task" || kind == "call" || kind == "player") {
        slices.insert(slices.end(), values.begin(), values.end());
      }
    }
  }
  out["slices"]["all"] = slices;
  std::ofstream(outPath) << out.dump();
  return status;
}

std::string gSelf;

void session(benchmark::State& state, const std::string& region) {
  nlohmann::json measured;
  for (auto _ : state) measured = VeskBench::playInChild(gSelf, {"--play", region});
  if (!measured.is_object() || measured.value("status", 1) != 0) {
    state.SkipWithError("the demo session did not finish cleanly");
    return;
  }
  state.counters["main_thread_fsync"] = measured.value("syncs", 0);
  for (const auto& [kind, values] : measured["slices"].items()) {
    const Figures f = figuresOf(values.get<std::vector<double>>());
    std::string label = kind;
    std::replace(label.begin(), label.end(), ' ', '_');
    std::replace(label.begin(), label.end(), ':', '_');
    state.counters[label + "_p50_ms"] = f.p50;
    state.counters[label + "_p99_ms"] = f.p99;
    state.counters[label + "_max_ms"] = f.max;
    state.counters[label + "_count"] = static_cast<double>(f.count);
    if (kind == "all") state.counters["slices_over_a_frame"] = static_cast<double>(f.overFrame);
  }
}

void BM_GlobalSession(benchmark::State& state) { session(state, "global"); }
void BM_ChinaSession(benchmark::State& state) { session(state, "domestic"); }
BENCHMARK(BM_GlobalSession)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChinaSession)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--play") return play(argv[2], argv[3]);
  gSelf = argv[0];
  benchmark::Initialize(&argc, argv);
  for (const char* flavour : {"Global", "China"}) {
    const std::string bench = std::string("BM_") + flavour + "Session";
    const std::string prefix = std::string("goal:") + flavour + " session main thread, ";
    // A session has too few slices for a p99 to mean more than its longest: the goal is each
    // slice within a frame, and the p99 is shown beside.
    benchmark::AddCustomContext(
        std::string("info:") + flavour + " session main thread, slice p99 ms",
        bench + " all_p99_ms");
    benchmark::AddCustomContext(prefix + "slice max ms", bench + " all_max_ms <= 16");
    benchmark::AddCustomContext(prefix + "fsync calls", bench + " main_thread_fsync <= 0");
    for (const char* kind : {"call", "task", "player"}) {
      const std::string what = std::string(kind) + "_";
      benchmark::AddCustomContext(
          std::string("info:") + flavour + " " + kind + " p50 / p99 / max ms",
          bench + " " + what + "p50_ms " + what + "p99_ms " + what + "max_ms");
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
