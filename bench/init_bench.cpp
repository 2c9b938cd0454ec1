// Start-up cost: what a game's first call of sdkInitialize costs its main thread until
// onInitNotifierSuccess, for the Global flavour (its configuration file in the bundle) and the China
// flavour (a fresh cached configuration), each against reading and parsing the same configuration
// file alone.
//
// A start-up runs once per process, so every measured start-up is a fresh process: startup_game,
// linked as a game is (the shared core, lazy binding, OpenSSL and libcurl set up by the SDK on its
// own first use, all inside the timed call). The file reads are the first work of a fresh process
// of this program. Start-up and read run as interleaved pairs; the figure is the median of the
// per-pair ratios, with the user-space instructions of both where the kernel counts them. The
// system log goes to /dev/null; the log file is on, as in a game.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "BenchSupport.h"
#include "PairedTiming.h"
#include "China/CHConfigManager.h"
#include "China/CHConfigModel.h"
#include "NetWorking/API/GetConfigResponse.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/PropertyList.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string gFolder;
std::string gGlobalBundle;
std::string gChinaBundle;
std::string gCachePath;

nlohmann::json infoPlist(const std::string& region) {
  return {{"CFBundleIdentifier", "com.example.game"},
          {"CFBundleDisplayName", "Game"},
          {"CFBundleShortVersionString", "1.4.0"},
          {"DaduDIDAppId", "1001"},
          {"DaduDIDAppKey", "appkey-1001"},
          {"DaduDIDPlanId", "7"},
          // Nothing listens here: a start-up from a fresh cache sends nothing it waits for.
          {"DaduDIDServerUrl", "http://127.0.0.1:9/"},
          {"DaduDIDRegion", region}};
}

nlohmann::json globalConfigFile() {
  nlohmann::json project = {{"AppID", "pp-1001"},
                            {"appKey", "ppkey-1001"},
                            {"sdk_app_id", "1001"},
                            {"sdk_app_key", "appkey-1001"},
                            {"sdk_plan_id", "7"},
                            {"sdk_channel_id", "ios_varloskApple"},
                            {"sdk_channel_name", "ios_varloskApple"},
                            {"sdk_host_domain", "http://127.0.0.1:9/"},
                            {"sdk_env", R"({"sdkserver":"http://127.0.0.1:9/passport"})"},
                            {"package_name", "com.example.game"},
                            {"p_thinking_app_id", "game-1001"},
                            {"p_vesk_thinking_app_id", "sdk-1001"},
                            {"p_thinking_server_url", "http://127.0.0.1:9/analytics"},
                            {"p_naver_client_app_name", "Game"},
                            {"forbidOneClickLogin", "true"}};
  return {{"project", project}};
}

nlohmann::json chinaReply() {
  nlohmann::json channel = {{"passport_host_domain", "http://127.0.0.1:9/passport"},
                            {"channel_app_id", "pp-1001"},
                            {"passport_app_key", "ppkey-1001"},
                            {"thinking_game_app_id", "game-1001"},
                            {"thinking_sdk_app_id", "sdk-1001"},
                            {"thinking_server_url", "http://127.0.0.1:9/analytics"},
                            {"toast_duration_seconds", "2"}};
  return {{"code", "0"},
          {"result", {{"channelConfig", channel}, {"appConfig", nlohmann::json::object()}}}};
}

void makeBundle(const std::string& path, const std::string& region) {
  std::filesystem::create_directories(path);
  VeskPlatform::FileIO::writeFileAtomically(
      path + "/Info.plist", VeskPlatform::PropertyList::toXml(infoPlist(region)), 0644);
  VeskPlatform::FileIO::writeFileAtomically(path + "/dadudid_config.json",
                                            globalConfigFile().dump(), 0644);
}

void setUp() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-init-bench-XXXXXX").string();
  gFolder = mkdtemp(tmpl.data()) ? tmpl : "vesk-init-bench";
  VeskPlatform::AppContainer::setRoot(gFolder + "/root");
  gGlobalBundle = gFolder + "/Global.app";
  gChinaBundle = gFolder + "/China.app";
  makeBundle(gGlobalBundle, "oversea");
  makeBundle(gChinaBundle, "domestic");

  // The China flavour's cached configuration, fresh for the whole run.
  VeskPlatform::Bundle::setMainBundlePath(gChinaBundle);
  gCachePath = VeskBench::writeFreshConfigurationCache(chinaReply());
}

// The reference's child: the file read and parsed (for the cache, the record decoded too) as the
// first work of a fresh process; writes the nanoseconds (or -1) and the instructions to `fd`.
int runParseChild(const std::string& path, bool decodeRecord, int fd) {
  VeskBench::InstructionCounter counter;
  const auto start = Clock::now();
  counter.start();
  auto bytes = VeskPlatform::FileIO::readFile(path);
  auto json = nlohmann::json::parse(bytes.value_or(""), nullptr, false);
  if (decodeRecord) benchmark::DoNotOptimize(VeskAPI::CHConfigModel::fromJSON(json));
  benchmark::DoNotOptimize(json);
  const std::int64_t instructions = counter.stop();
  std::int64_t result[2] = {
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count(),
      instructions};
  if (json.is_discarded()) result[0] = -1;
  (void)!::write(fd, result, sizeof result);
  ::_exit(0);
}

std::string gSelf;
std::string gGame;  // startup_game, next to this program

// Runs `program` with `arguments` and the write end of a pipe as its last argument, and reads
// back the two figures it writes there; nothing when it wrote none or its time was -1.
std::optional<VeskBench::Sample> runChild(const std::string& program,
                                          std::vector<std::string> arguments) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  arguments.push_back(std::to_string(fds[1]));
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::int64_t result[2] = {-1, -1};
  if (child < 0 || ::read(fds[0], result, sizeof result) != static_cast<ssize_t>(sizeof result)) {
    result[0] = -1;
  }
  ::close(fds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  if (result[0] < 0) return std::nullopt;
  return VeskBench::Sample{static_cast<double>(result[0]) / 1e3, result[1]};
}

// One pair per iteration: a start-up from `bundle` and the read of `file`, the side that goes
// first alternating.
void startUpPairs(benchmark::State& state, const std::string& bundle, const char* parseMode,
                  const std::string& file) {
  VeskBench::InterleavedPairs pairs;
  bool startUpFirst = true;
  for (auto _ : state) {
    auto startUp = [&] { return runChild(gGame, {gFolder + "/root", bundle}); };
    auto read = [&] { return runChild(gSelf, {parseMode, gFolder, file}); };
    std::optional<VeskBench::Sample> measured, reference;
    if (startUpFirst) {
      measured = startUp();
      reference = read();
    } else {
      reference = read();
      measured = startUp();
    }
    startUpFirst = !startUpFirst;
    if (!measured || !reference) {
      state.SkipWithError("a child did not finish its work");
      return;
    }
    pairs.add(*measured, *reference);
    state.SetIterationTime(measured->microseconds / 1e6);
  }
  pairs.report(state);
}

void BM_GlobalStartUp(benchmark::State& state) {
  startUpPairs(state, gGlobalBundle, "--parse-config", gGlobalBundle + "/dadudid_config.json");
}
void BM_ChinaStartUpFromFreshCache(benchmark::State& state) {
  startUpPairs(state, gChinaBundle, "--parse-cache", gCachePath);
}

BENCHMARK(BM_GlobalStartUp)->UseManualTime()->Iterations(60)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChinaStartUpFromFreshCache)
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5) {
    const std::string mode = argv[1];
    gFolder = argv[2];
    if (mode == "--parse-config" || mode == "--parse-cache") {
      return runParseChild(argv[3], mode == "--parse-cache", std::atoi(argv[4]));
    }
  }
  gSelf = std::filesystem::canonical("/proc/self/exe").string();
  gGame = (std::filesystem::path(gSelf).parent_path() / "games" / "startup_game").string();
  setUp();
  // Read by bench/run.sh: "pair:<label>" = "<benchmark> <goal>"; "info:" = counters shown beside.
  benchmark::AddCustomContext("pair:Global start-up / config file read+parse",
                              "BM_GlobalStartUp 5");
  benchmark::AddCustomContext("pair:China start-up (fresh cache) / cache file read+parse",
                              "BM_ChinaStartUpFromFreshCache 5");
  benchmark::AddCustomContext(
      "info:Global start-up, median us / user-space instructions (instruction ratio)",
      "BM_GlobalStartUp measured_us measured_instructions instructions_ratio");
  benchmark::AddCustomContext(
      "info:China start-up, median us / user-space instructions (instruction ratio)",
      "BM_ChinaStartUpFromFreshCache measured_us measured_instructions instructions_ratio");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(gFolder, ec);
  return 0;
}
