// vesk-emulator: serves the publisher's servers on 127.0.0.1 until SIGINT or SIGTERM.
//   vesk-emulator [--port N] [--state DIR] [--faults FILE] [--store-records DIR [--store-key PEM]]
// Prints its base address ("http://127.0.0.1:N/") as the first line on stdout. FILE is a fault
// script (see parseFaultScript): its faults are injected before the first request is served.
// --store-records names the simulated store's folder of signed transaction records, against which
// purchases are verified (none verifies without it); --store-key the PEM key of their signatures
// (the development store key by default).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "VeskEmulator/Emulator.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: vesk-emulator [--port N] [--state DIR] [--faults FILE] "
               "[--store-records DIR [--store-key PEM]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  VeskEmulator::Options options;
  std::vector<std::pair<std::string, VeskEmulator::Fault>> faults;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return usage();
      options.port = static_cast<int>(port);
    } else if (arg == "--state" && i + 1 < argc) {
      options.stateDir = argv[++i];
    } else if (arg == "--store-records" && i + 1 < argc) {
      options.storeRecordsDir = argv[++i];
    } else if (arg == "--store-key" && i + 1 < argc) {
      options.storeKeyPath = argv[++i];
    } else if (arg == "--faults" && i + 1 < argc) {
      const std::string path = argv[++i];
      std::ifstream in(path);
      std::ostringstream text;
      if (in) text << in.rdbuf();
      std::string why = "cannot be read";
      auto script = in ? VeskEmulator::parseFaultScript(text.str(), &why) : std::nullopt;
      if (!script) {
        std::fprintf(stderr, "vesk-emulator: %s: %s\n", path.c_str(), why.c_str());
        return 2;
      }
      faults = std::move(*script);
    } else {
      return usage();
    }
  }

  // Block the stop signals before the server threads start, so that only sigwait sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  if (!options.storeKeyPath.empty() && options.storeRecordsDir.empty()) return usage();
  std::unique_ptr<VeskEmulator::Emulator> emulator;
  try {
    emulator = std::make_unique<VeskEmulator::Emulator>(options);
    for (auto& [path, fault] : faults) emulator->injectFault(path, fault);
    emulator->start();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vesk-emulator: %s\n", error.what());
    return 1;
  }
  std::printf("%s\n", emulator->baseUrl().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  emulator->stop();
  return 0;
}
