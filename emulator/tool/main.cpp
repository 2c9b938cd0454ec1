// vesk-emulator: serves the publisher's servers on 127.0.0.1 until SIGINT or SIGTERM.
//   vesk-emulator [--port N] [--state DIR]
// Prints its base address ("http://127.0.0.1:N/") as the first line on stdout.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "VeskEmulator/Emulator.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: vesk-emulator [--port N] [--state DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  VeskEmulator::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return usage();
      options.port = static_cast<int>(port);
    } else if (arg == "--state" && i + 1 < argc) {
      options.stateDir = argv[++i];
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

  VeskEmulator::Emulator emulator(options);
  try {
    emulator.start();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vesk-emulator: %s\n", error.what());
    return 1;
  }
  std::printf("%s\n", emulator.baseUrl().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  emulator.stop();
  return 0;
}
