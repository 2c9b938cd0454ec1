// The reporting client's costs on the game's side and its capacity:
//  - BM_Collect: one collect() of a finished message on the caller's thread (the queue append
//    under the collector's lock), timed per message; the median is the figure (goal: 5 µs).
//  - BM_ReportOperation: one whole report operation (envelope with its UUID and time stamp, the
//    stored fields, the strategy filter, collect) through SdkBiClient::onEvent, timed per
//    message, for comparison.
//  - BM_ClientStart: the client's start (SdkBiClient::startStatistic, what the reporting module's
//    start runs on the game's main thread), timed on the caller's thread, with a cache folder to
//    make and 20 files left by an earlier run; the median is the figure. Shut down untimed.
//  - BM_SustainedRate: messages at the client's designed cap (just under the queue bound of 1000
//    per 2-second cycle of the collector: 495 a second) for 120 cycles of a manual clock, in a
//    process of its own, uploaded to the local emulator in this one; counts what was lost and
//    duplicated and the growth of the client process's memory. The manual clock only skips the
//    idle time between cycles; every cycle's file and network work is real, and
//    "real_msgs_per_s" is how fast the client got through it in real time.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "DavarData/SdkBiClient.h"
#include "DavarDataInternal/CacheFiles.h"
#include "DavarDataInternal/DataCollect.h"
#include "DavarDataInternal/SdkBiClientTesting.h"
#include "VeskEmulator/Emulator.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/PropertyList.h"
#include "platform/logging/OSLog.h"

namespace {

using Real = std::chrono::steady_clock;

std::string gFolder;
std::string gSelf;

// A message as the client makes one: the envelope and a custom event's fields.
nlohmann::json sampleMessage() {
  return {{"timestamp", "2026-12-14 08:00:00.123"},
          {"msgType", "custom.event"},
          {"idfv", "5A4F1C2E-6B7D-4E8F-9A0B-1C2D3E4F5A6B"},
          {"msgId", "0B1C2D3E-4F5A-4B6C-8D7E-9F0A1B2C3D4E"},
          {"onlineSessionId", "QWERTYUIOPASDFGHJKLZXCVBNMQWERTY"},
          {"invokemethod", "onEvent"},
          {"eventId", "level.clear"},
          {"eventDesc", "stage 12 cleared"}};
}

// Resident and peak memory of this process in kilobytes.
long statusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  }
  return 0;
}

void setMedian(benchmark::State& state, std::vector<double>& samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["median_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = samples[samples.size() * 99 / 100];
}

void BM_Collect(benchmark::State& state) {
  DavarData::DataCollectOptions options;
  options.cacheFileDir = gFolder + "/collect";
  options.transport = [](const DavarData::UploadRequest&) { return DavarData::UploadResult{}; };
  // Not started: the bench drives the collector's write step itself between rounds, untimed.
  DavarData::DataCollect collector("bench-app", "DEVICE", "bench", "2.6.18", "3.1.6", options);
  const nlohmann::json message = sampleMessage();
  std::vector<double> samples;
  for (auto _ : state) {
    double total = 0;
    for (int i = 0; i < 900; ++i) {
      nlohmann::json copy = message;  // the caller's message, handed over
      const auto start = Real::now();
      const bool queued = collector.collect(std::move(copy));
      const double us = std::chrono::duration<double, std::micro>(Real::now() - start).count();
      if (!queued) state.SkipWithError("collect() refused a message below the bound");
      samples.push_back(us);
      total += us;
    }
    state.SetIterationTime(total / 1e6);
    collector.writeMsgToCache();
  }
  state.SetItemsProcessed(state.iterations() * 900);
  setMedian(state, samples);
  collector.shutdown();
}

// The app bundle of the client's runs, its uploads going to the server at `base`.
void writeBundle(const std::string& base) {
  std::filesystem::create_directories(gFolder + "/Game.app");
  std::ofstream(gFolder + "/Game.app/Info.plist")
      << VeskPlatform::PropertyList::toXml({{"CFBundleIdentifier", "com.example.bench"},
                                            {"CFBundleShortVersionString", "1.0"},
                                            {"davar_sdkAppid", "bench-app"},
                                            {"QjDataUrl", base}});
}

void BM_ReportOperation(benchmark::State& state) {
  writeBundle("http://127.0.0.1:9");  // unused: the uploads go nowhere
  DavarData::DataCollectOptions options;
  options.cacheFileDir = gFolder + "/report";
  options.transport = [](const DavarData::UploadRequest&) {
    DavarData::UploadResult result;
    result.status = 200;
    return result;
  };
  DavarData::SdkBiClientTesting::setCollectorOptions(options);
  VeskPlatform::Bundle::setMainBundlePath(gFolder + "/Game.app");
  auto clock = std::make_shared<VeskPlatform::ManualClock>();
  VeskPlatform::Clock::setCurrent(clock);
  DavarData::SdkBiClient::startStatistic(std::string("bench"), nlohmann::json::object());
  const auto collector = DavarData::SdkBiClientTesting::collector();
  if (!collector) return state.SkipWithError("the client did not start");
  std::vector<double> samples;
  for (auto _ : state) {
    double total = 0;
    for (int i = 0; i < 450; ++i) {
      const auto start = Real::now();
      DavarData::SdkBiClient::onEvent(std::string("level.clear"), std::nullopt,
                                      std::string("stage 12 cleared"), std::nullopt);
      const double us = std::chrono::duration<double, std::micro>(Real::now() - start).count();
      samples.push_back(us);
      total += us;
    }
    state.SetIterationTime(total / 1e6);
    // Untimed: the collector's next cycle takes the queue.
    while (collector->queuedCount() > 0) {
      clock->advance(std::chrono::milliseconds(500));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  state.SetItemsProcessed(state.iterations() * 450);
  setMedian(state, samples);
  DavarData::SdkBiClient::shutdown();
  VeskPlatform::Clock::setCurrent(std::make_shared<VeskPlatform::SystemClock>());
}

void BM_ClientStart(benchmark::State& state) {
  writeBundle("http://127.0.0.1:9");  // unused: the uploads go nowhere, no strategy server is set
  VeskPlatform::Bundle::setMainBundlePath(gFolder + "/Game.app");
  auto clock = std::make_shared<VeskPlatform::ManualClock>();
  VeskPlatform::Clock::setCurrent(clock);
  const auto leftover =
      DavarData::CacheFiles::encodeMessages(std::vector<nlohmann::json>{sampleMessage()}, true);
  std::vector<double> samples;
  int run = 0;
  for (auto _ : state) {
    // Untimed: a folder of its own, with the files an earlier run left.
    const std::string folder = gFolder + "/start-" + std::to_string(run++);
    std::filesystem::create_directories(folder + "/old");
    for (int i = 0; i < 20; ++i)
      DavarData::CacheFiles::createExclusive(folder + "/old", 1000 + i, leftover);
    DavarData::DataCollectOptions options;
    options.cacheFileDir = folder + "/old";
    options.transport = [](const DavarData::UploadRequest&) {
      return DavarData::UploadResult{std::nullopt, "", "down"};  // the files stay
    };
    DavarData::SdkBiClientTesting::setCollectorOptions(options);
    const auto start = Real::now();
    DavarData::SdkBiClient::startStatistic(std::string("bench"), nlohmann::json::object());
    const double us = std::chrono::duration<double, std::micro>(Real::now() - start).count();
    samples.push_back(us);
    state.SetIterationTime(us / 1e6);
    if (!DavarData::SdkBiClientTesting::collector()) return state.SkipWithError("no start");
    DavarData::SdkBiClient::shutdown();
  }
  setMedian(state, samples);
  DavarData::SdkBiClientTesting::setCollectorOptions({});
  VeskPlatform::Clock::setCurrent(std::make_shared<VeskPlatform::SystemClock>());
}

// The client's side of the sustained run, in a process of its own (so that its memory is not the
// emulator's store): `kCycles` cycles of `kPerCycle` messages, each followed by about 2 s of the
// manual clock (in steps) until the collector has taken its queue; then until every cache file is
// delivered. Writes "<sent> <real seconds> <clock seconds> <peak RSS growth kB> <drained>" to `fd`.
constexpr int kCycles = 120;
constexpr int kPerCycle = 990;  // the queue holds 1000 between two cycles of 2 s

int runSustainedChild(int fd) {
  VeskPlatform::Bundle::setMainBundlePath(gFolder + "/Game.app");
  VeskPlatform::AppContainer::setRoot(gFolder + "/root");
  VeskPlatform::OSLog::setOutputDescriptor(-1);
  auto clock = std::make_shared<VeskPlatform::ManualClock>();
  VeskPlatform::Clock::setCurrent(clock);
  auto& queue = VeskPlatform::MainQueue::shared();
  DavarData::SdkBiClient::startStatistic(std::string("bench"), nlohmann::json::object());
  queue.drain();
  const auto collector = DavarData::SdkBiClientTesting::collector();
  if (!collector) return 3;
  const long baseKb = statusKb("VmRSS:");
  long peakKb = 0;
  long sent = 0;
  const auto began = Real::now();
  const auto clockBegan = clock->now();
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    for (int i = 0; i < kPerCycle; ++i) {
      DavarData::SdkBiClient::onEvent(std::string("e") + std::to_string(sent++), std::nullopt,
                                      std::string("stage cleared"), std::nullopt);
    }
    // The clock moves on in tenths of a second until the collector's next cycle has taken the
    // queue (so that the clock does not run ahead of a cycle still at work).
    const auto bound = Real::now() + std::chrono::seconds(10);
    while (collector->queuedCount() > 0 && Real::now() < bound) {
      clock->advance(std::chrono::milliseconds(100));
      queue.drain();
      for (int wait = 0; wait < 20 && collector->queuedCount() > 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }
    peakKb = std::max(peakKb, statusKb("VmRSS:") - baseKb);
  }
  const double clockSeconds = std::chrono::duration<double>(clock->now() - clockBegan).count();
  // Then until the sender has delivered every file.
  const std::string cache = collector->cacheFileDir();
  auto filesLeft = [&cache] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(cache, ec)) {
      if (entry.path().filename().string().rfind("cache_", 0) == 0) return true;
    }
    return false;
  };
  // (At least one more collector cycle and send interval: a cycle that has taken the queue may
  // not have written its file yet.)
  const auto bound = Real::now() + std::chrono::seconds(60);
  const auto settled = clock->now() + std::chrono::seconds(12);
  while ((filesLeft() || clock->now() < settled) && Real::now() < bound) {
    clock->advance(std::chrono::milliseconds(500));
    queue.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    peakKb = std::max(peakKb, statusKb("VmRSS:") - baseKb);
  }
  const bool drained = !filesLeft();
  const double realSeconds = std::chrono::duration<double>(Real::now() - began).count();
  DavarData::SdkBiClient::shutdown();
  const std::string result = std::to_string(sent) + " " + std::to_string(realSeconds) + " " +
                             std::to_string(clockSeconds) + " " + std::to_string(peakKb) + " " +
                             (drained ? "1" : "0");
  return ::write(fd, result.data(), result.size()) == static_cast<ssize_t>(result.size()) ? 0 : 4;
}

void BM_SustainedRate(benchmark::State& state) {
  VeskEmulator::Emulator emulator;
  emulator.start();
  std::string base = emulator.baseUrl();
  base.pop_back();
  writeBundle(base);
  long sent = 0, peakKb = 0;
  int drained = 0;
  double realSeconds = 0, clockSeconds = 0;
  for (auto _ : state) {
    int fds[2];
    if (::pipe(fds) != 0) return state.SkipWithError("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execl(gSelf.c_str(), gSelf.c_str(), "--sustained", gFolder.c_str(), fd.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char text[256] = {};
    const ssize_t length = child > 0 ? ::read(fds[0], text, sizeof text - 1) : -1;
    ::close(fds[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    if (length <= 0 || std::sscanf(text, "%ld %lf %lf %ld %d", &sent, &realSeconds, &clockSeconds,
                                   &peakKb, &drained) != 5) {
      return state.SkipWithError("the client's process did not finish");
    }
    state.SetIterationTime(realSeconds);
  }
  // Every message of the run and the start's own "device.connect".
  const long delivered = static_cast<long>(emulator.reportedMessageCount()) - 1;
  state.counters["msgs_per_clock_s"] = clockSeconds > 0 ? sent / clockSeconds : 0;
  state.counters["real_msgs_per_s"] = realSeconds > 0 ? sent / realSeconds : 0;
  state.counters["sent"] = static_cast<double>(sent);
  state.counters["lost"] = static_cast<double>(sent - delivered);
  state.counters["duplicates"] = emulator.reportedDuplicates();
  state.counters["rss_growth_mb"] = peakKb / 1024.0;
  if (!drained) state.SkipWithError("cache files were left undelivered");
  emulator.stop();
}

BENCHMARK(BM_Collect)->UseManualTime()->Iterations(60);
BENCHMARK(BM_ReportOperation)->UseManualTime()->Iterations(60);
BENCHMARK(BM_ClientStart)->UseManualTime()->Iterations(40);
BENCHMARK(BM_SustainedRate)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--sustained") {
    gFolder = argv[2];
    return runSustainedChild(std::atoi(argv[3]));
  }
  gSelf = std::filesystem::canonical("/proc/self/exe").string();
  std::string tmpl = (std::filesystem::temp_directory_path() / "davar-bench-XXXXXX").string();
  gFolder = mkdtemp(tmpl.data()) ? tmpl : "davar-bench";
  VeskPlatform::AppContainer::setRoot(gFolder + "/root");
  VeskPlatform::OSLog::setOutputDescriptor(-1);
  benchmark::AddCustomContext("goal:collect() per message on the caller's thread, median us",
                              "BM_Collect/iterations:60/manual_time median_us <= 5");
  benchmark::AddCustomContext("info:a whole report operation (onEvent, for comparison), median us",
                              "BM_ReportOperation/iterations:60/manual_time median_us");
  benchmark::AddCustomContext("info:the client's start on the caller's thread, median us",
                              "BM_ClientStart/iterations:40/manual_time median_us");
  benchmark::AddCustomContext(
      "goal:messages a second at the cap (queue bound 1000 per 2-second cycle)",
      "BM_SustainedRate/iterations:1/manual_time msgs_per_clock_s >= 450");
  benchmark::AddCustomContext("goal:messages lost at the cap",
                              "BM_SustainedRate/iterations:1/manual_time lost <= 0");
  benchmark::AddCustomContext("goal:memory growth at the cap, MB",
                              "BM_SustainedRate/iterations:1/manual_time rss_growth_mb <= 64");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(gFolder, ec);
  return 0;
}
