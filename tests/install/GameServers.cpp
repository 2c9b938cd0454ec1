// vesk-game-servers: plays a game against the publisher's servers (the emulator, in this process),
// the way the install test runs the example game built from the installed SDK.
//   vesk-game-servers [--captcha] -- GAME [--region R] ...
// It starts the servers with a folder for the store's signed records, knows one China player
// (13900139000, password vesk2026) and lays the China pages out with the carrier's one-click login
// first; --captcha has the servers guard logins with a captcha. It then runs GAME with the
// arguments after "--" and `--server URL --store-records DIR --store-key PEM --account ...
// --password ...`, and ends with the game's status, or 1 when the game succeeded but the servers
// credited no purchase.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "VeskEmulator/Emulator.h"

extern char** environ;

namespace {

constexpr const char* kAccount = "13900139000";
constexpr const char* kPassword = "vesk2026";

}  // namespace

int main(int argc, char** argv) {
  bool captcha = false;
  int first = 1;
  for (; first < argc && std::strcmp(argv[first], "--") != 0; ++first) {
    if (std::strcmp(argv[first], "--captcha") == 0) captcha = true;
  }
  if (first + 1 >= argc) {
    std::fprintf(stderr, "usage: vesk-game-servers [--captcha] -- GAME [ARGUMENTS]\n");
    return 2;
  }
  char folder[] = "/tmp/vesk-game-servers-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string records = std::string(folder) + "/store-records";
  std::filesystem::create_directories(records);

  VeskEmulator::Options options;
  options.storeRecordsDir = records;
  VeskEmulator::Emulator servers(options);
  VeskEmulator::AppSettings app;
  app.channelConfig = {{"switch_account_display_time", "1"},
                       {"device_orientation", "1"},
                       {"enable_one_click_login", "true"}};
  servers.addApp(app);
  VeskEmulator::PassportAccount player;
  player.passportId = player.phone = kAccount;
  player.passwordDigest = VeskEmulator::passwordDigest(kPassword);
  player.realName = "测试";
  player.idCardNo = "110101199003074514";
  servers.addAccount(player);
  servers.setCaptchaRequired(captcha);
  servers.start();

  std::vector<std::string> arguments(argv + first + 1, argv + argc);
  for (const std::string& extra :
       {std::string("--server"), servers.baseUrl(), std::string("--store-records"), records,
        std::string("--store-key"), std::string(VESK_STORE_KEY), std::string("--account"),
        std::string(kAccount), std::string("--password"), std::string(kPassword)}) {
    arguments.push_back(extra);
  }
  std::vector<char*> raw;
  for (auto& argument : arguments) raw.push_back(argument.data());
  raw.push_back(nullptr);
  std::fflush(stdout);
  pid_t game = 0;
  if (posix_spawn(&game, raw[0], nullptr, nullptr, raw.data(), environ) != 0) {
    std::fprintf(stderr, "vesk-game-servers: cannot run %s\n", raw[0]);
    return 1;
  }
  int status = 0;
  while (waitpid(game, &status, 0) < 0 && errno == EINTR) {
  }
  const auto credits = servers.ledger();
  for (const auto& credit : credits) std::printf("servers   credited %s\n", credit.dump().c_str());
  // A guarded login goes through only once the game's web page has fetched the captcha page.
  const auto captchaPages = servers.requests("/passport/captcha").size();
  if (captcha) std::printf("servers   captcha page fetched %zu time(s)\n", captchaPages);
  servers.stop();
  std::filesystem::remove_all(folder);
  if (!WIFEXITED(status)) return 1;
  if (WEXITSTATUS(status) != 0) return WEXITSTATUS(status);
  return credits.empty() || (captcha && captchaPages == 0) ? 1 : 0;
}
