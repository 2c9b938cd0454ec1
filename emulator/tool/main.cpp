// vesk-emulator: serves the publisher's servers on 127.0.0.1 until SIGINT or SIGTERM.
//   vesk-emulator [--port N] [--state DIR] [--faults FILE] [--store-records DIR [--store-key PEM]]
//                 [--captcha] [--help]
// Prints its base address ("http://127.0.0.1:N/") as the first line on stdout. FILE is a fault
// script (see parseFaultScript): its faults are injected before the first request is served.
// --store-records names the simulated store's folder of signed transaction records, against which
// purchases are verified (none verifies without it); --store-key the PEM key of their signatures
// (the development store key by default). --captcha guards the logins with the captcha page.
// The development keys (Passport and store) are read from VESK_EMULATOR_KEY_DIR, taken from the
// program's own folder: share/VeskAPI/dev-keys/ of the prefix it is installed in.
// The servers are laid out for a game developer trying a game on them: they know the China test
// player (kTestPlayer, password kTestPassword), a new China player starts on the carrier's
// one-click login, and every SMS or e-mail code they send is a line on stdout,
// "code <code> to <recipient>", written before the request is answered.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "VeskEmulator/Emulator.h"

namespace {

// The China player the README's example game logs in with, on the account page.
constexpr const char* kTestPlayer = "13900139000";
constexpr const char* kTestPassword = "vesk2026";

constexpr const char* kUsage =
    "usage: vesk-emulator [--port N] [--state DIR] [--faults FILE] "
    "[--store-records DIR [--store-key PEM]] [--captcha] [--help]\n";

// What --help prints after the usage line: what the tool does and every flag.
std::string help() {
  return std::string(
             "Serves the publisher's servers on 127.0.0.1 until SIGINT or SIGTERM. The first\n"
             "line on standard output is their base address; every SMS or e-mail code they\n"
             "send follows as a line \"code <code> to <recipient>\". They know the China test\n"
             "player ") +
         kTestPlayer + ", password " + kTestPassword + ".\n" +
         "  --port N             listen on port N; 0 (the default) takes a free port,\n"
         "                       which the address line names\n"
         "  --state DIR          keep the accounts, their logins, the orders and the\n"
         "                       ledger of credits in DIR, read back at the next start\n"
         "  --faults FILE        inject the faults of the JSON fault script FILE before\n"
         "                       the first request\n"
         "  --store-records DIR  verify purchases against the simulated store's signed\n"
         "                       records in DIR (without it no purchase verifies)\n"
         "  --store-key PEM      the key of those records' signatures (with\n"
         "                       --store-records; the development store key installed\n"
         "                       beside the program, " VESK_EMULATOR_KEY_DIR
         "/store_private.pem\n"
         "                       from its folder, by default)\n"
         "  --captcha            guard the logins with the captcha page\n"
         "  --help               print this and exit\n";
}

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// The default app with the carrier's one-click login as a new China player's first page, and the
// test player, unless the state folder already holds that account (its password may have been
// changed on the servers since).
void layOutForAGame(VeskEmulator::Emulator& emulator) {
  VeskEmulator::AppSettings app;
  app.channelConfig = {{"enable_one_click_login", "true"}};
  emulator.addApp(app);
  if (emulator.account(kTestPlayer)) return;
  emulator.addAccount(VeskEmulator::verifiedPhoneAccount(kTestPlayer, kTestPassword));
}

// The folder of the development keys that pair these servers with the SDK installed beside them,
// found from this program's own place; empty when that cannot be read.
std::string developmentKeyDir() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "";
  return (self.parent_path() / VESK_EMULATOR_KEY_DIR).lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
  VeskEmulator::Options options;
  std::vector<std::pair<std::string, VeskEmulator::Fault>> faults;
  bool captcha = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(help().c_str(), stdout);
      return 0;
    } else if (arg == "--port" && i + 1 < argc) {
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
    } else if (arg == "--captcha") {
      captcha = true;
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
  // The keys installed beside the program, never the build folder's: the prefix works alone.
  if (const std::string keys = developmentKeyDir(); !keys.empty()) {
    options.privateKeyPath = keys + "/passport_private.pem";
    if (!options.storeRecordsDir.empty() && options.storeKeyPath.empty())
      options.storeKeyPath = keys + "/store_private.pem";
  }
  // Said at the start, not 18 s into a game's first purchase.
  if (options.storeRecordsDir.empty()) {
    std::fputs("vesk-emulator: no --store-records DIR: no purchase can be verified\n", stderr);
  }
  // The address line comes first: a code sent before it is out (a client that knew the port)
  // waits for it. The listener runs with the emulator locked, so main calls the emulator only
  // outside this lock.
  std::mutex output;
  bool addressOut = false;
  std::vector<std::string> waiting;
  std::unique_ptr<VeskEmulator::Emulator> emulator;
  try {
    emulator = std::make_unique<VeskEmulator::Emulator>(options);
    for (auto& [path, fault] : faults) emulator->injectFault(path, fault);
    layOutForAGame(*emulator);
    emulator->setCaptchaRequired(captcha);
    emulator->setCodeListener([&](const std::string& code, const std::string& recipient) {
      std::lock_guard<std::mutex> lock(output);
      std::string line = "code " + code + " to " + recipient + "\n";
      if (!addressOut) return waiting.push_back(std::move(line));
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
    });
    emulator->start();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vesk-emulator: %s\n", error.what());
    return 1;
  }
  const std::string address = emulator->baseUrl();
  {
    std::lock_guard<std::mutex> lock(output);
    std::printf("%s\n", address.c_str());
    for (const auto& line : waiting) std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    addressOut = true;
  }

  int received = 0;
  sigwait(&signals, &received);
  emulator->stop();
  return 0;
}
