// A game process for the data-reporting kill test, on an app folder that the test prepared (a
// bundle whose settings point the reporting client at the emulator):
//   davar-report-child report APP_FOLDER JOURNAL RUN
//       starts the reporting client and reports custom events "<RUN>-<n>", n = 0, 1, ..., until it
//       is killed; before each report it appends the event id and a line break to JOURNAL.
//   davar-report-child drain APP_FOLDER
//       starts the client and runs until the cache folder holds no cache file (every message
//       delivered, its own included); exit status 0 then, 3 when that takes longer than 60
//       seconds.
//   davar-report-child append CACHE_FOLDER FILE
//       appends cycles of 20 messages to the cache file FILE in CACHE_FOLDER as the collector
//       does, as fast as it can, until it is killed; message ids are 100 * cycle + n, cycles
//       counted from 1.
//   davar-report-child hold APP_FOLDER RUN COUNT OUT
//       starts the client, reports COUNT custom events "<RUN>-<n>", runs for two minutes of the
//       clock and shuts the client down; then writes to OUT the number of error lines the client
//       logged (a run whose uploads cannot go through, such as one without its cipher).
// Time runs on a manual clock that this process moves 100 times faster than real time, so that
// the collector's 2-second cycles and the sender's 2-second retries come every 20 ms.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DavarData/SdkBiClient.h"
#include "DavarDataInternal/CacheFiles.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ManualClock.h"
#include "platform/logging/OSLog.h"

namespace {

using Real = std::chrono::steady_clock;

bool hasCacheFiles(const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().rfind("cache_", 0) == 0) return true;
  }
  return false;
}

// Appends whole cycles until killed (or until an append fails: status 5).
int appendCycles(const std::string& folder, const std::string& name) {
  for (int cycle = 1;; ++cycle) {
    std::vector<nlohmann::json> messages;
    for (int n = 0; n < 20; ++n)
      messages.push_back(
          {{"msgId", std::to_string(cycle * 100 + n)}, {"pad", std::string(300, 'p')}});
    if (!DavarData::CacheFiles::appendWhole(folder, name,
                                            DavarData::CacheFiles::encodeMessages(messages, false)))
      return 5;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "report" && argc == 5) || (mode == "drain" && argc == 3) ||
        (mode == "append" && argc == 4) || (mode == "hold" && argc == 6))) {
    std::fprintf(stderr,
                 "usage: davar-report-child report APP_FOLDER JOURNAL RUN\n"
                 "       davar-report-child drain APP_FOLDER\n"
                 "       davar-report-child append CACHE_FOLDER FILE\n"
                 "       davar-report-child hold APP_FOLDER RUN COUNT OUT\n");
    return 2;
  }
  if (mode == "append") return appendCycles(argv[2], argv[3]);
  std::atomic<int> errorLines{0};
  if (mode == "hold") {
    VeskPlatform::OSLog::setObserver([&errorLines](const VeskPlatform::OSLog::Entry& entry) {
      if (entry.type == VeskPlatform::OSLogType::error) ++errorLines;
    });
  }
  const std::string folder = argv[2];
  VeskPlatform::Bundle::setMainBundlePath(folder + "/Game.app");
  VeskPlatform::AppContainer::setRoot(folder + "/root");
  auto clock = std::make_shared<VeskPlatform::ManualClock>();
  VeskPlatform::Clock::setCurrent(clock);
  std::atomic<bool> running{true};
  std::thread pacer([&] {
    while (running) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      clock->advance(std::chrono::milliseconds(100));
    }
  });
  auto& queue = VeskPlatform::MainQueue::shared();

  DavarData::SdkBiClient::startStatistic(std::string("kill-test"), nlohmann::json::object());
  int status = 0;
  if (mode == "report") {
    const int journal = ::open(argv[3], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (journal < 0) return 4;
    const std::string run = argv[4];
    for (long n = 0;; ++n) {
      const std::string id = run + "-" + std::to_string(n);
      const std::string line = id + "\n";
      if (::write(journal, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 4;
      DavarData::SdkBiClient::onEvent(id, std::nullopt, std::string("kill test"), std::nullopt);
      queue.drain();
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  } else if (mode == "hold") {
    const std::string run = argv[3];
    const long count = std::strtol(argv[4], nullptr, 10);
    for (long n = 0; n < count; ++n) {
      DavarData::SdkBiClient::onEvent(run + "-" + std::to_string(n), std::nullopt,
                                      std::string("hold"), std::nullopt);
    }
    const auto started = clock->now();
    while (clock->now() - started < std::chrono::minutes(2)) {
      queue.drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  } else {
    const std::string cache = VeskPlatform::AppContainer::documentsDirectory() + "/zurur_ir";
    const auto end = Real::now() + std::chrono::seconds(60);
    const auto started = clock->now();
    // The start's own message goes into a file too, handed over within the send interval: done
    // when half a minute of the clock has passed and no file is left.
    while (hasCacheFiles(cache) || clock->now() - started < std::chrono::seconds(30)) {
      if (Real::now() > end) {
        status = 3;
        break;
      }
      queue.drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  DavarData::SdkBiClient::shutdown();
  running = false;
  pacer.join();
  if (mode == "hold") {
    VeskPlatform::OSLog::setObserver(nullptr);
    std::FILE* out = std::fopen(argv[5], "w");
    if (!out) return 4;
    std::fprintf(out, "%d\n", errorLines.load());
    std::fclose(out);
  }
  return status;
}
