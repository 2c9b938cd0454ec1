// Start-up cost: the slice of the main thread that a game's first call of sdkInitialize takes, for
// the Global flavour (its configuration file in the bundle) and the China flavour (a fresh cached
// configuration), against a reference process that does only what a start-up cannot avoid: read
// and parse the same configuration (for the cache, decode its record too) and set up libcurl
// (curl_global_init) and OpenSSL (its initialisation, configuration file included). A start-up
// makes neither a transfer handle nor a random draw, so the reference makes neither.
//
// A start-up runs once per process, so every measured start-up is a fresh process: startup_game,
// linked as a game is (the shared core, lazy binding, OpenSSL and libcurl set up by the SDK on its
// own first use, all inside the timed call). The reference's work is the first work of a fresh
// process of this program. Start-up and reference run as interleaved pairs; the figures are the
// medians of each side and of the per-pair ratios, with the user-space instructions of both where
// the kernel counts them. The goal: a slice of at most 16 ms (one frame at 60 Hz); the ratio to the
// reference is shown for comparison. Beside them, the longest main-queue task of the game's next frame, where
// the start-up's later work runs. The system log goes to /dev/null; the log file is on, as in a
// game.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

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

// The reference's child, as the first work of a fresh process: the file read and parsed (for the
// cache, the record decoded too), libcurl and OpenSSL set up as a start-up sets them up; writes the nanoseconds (or -1 when a
// step failed) and the instructions to `fd`.
int runReferenceChild(const std::string& path, bool decodeRecord, int fd) {
  VeskBench::InstructionCounter counter;
  const auto start = Clock::now();
  counter.start();
  auto bytes = VeskPlatform::FileIO::readFile(path);
  auto json = nlohmann::json::parse(bytes.value_or(""), nullptr, false);
  if (decodeRecord) benchmark::DoNotOptimize(VeskAPI::CHConfigModel::fromJSON(json));
  benchmark::DoNotOptimize(json);
  const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  const bool opensslReady = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
  const std::int64_t instructions = counter.stop();
  std::int64_t result[3] = {
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count(),
      instructions, -1};
  if (json.is_discarded() || !curlReady || !opensslReady) {
    result[0] = -1;
  }
  (void)!::write(fd, result, sizeof result);
  ::_exit(0);
}

std::string gSelf;
std::string gGame;  // startup_game, next to this program

// What a child wrote: its sample and, from a start-up, the longest task of the next frame in
// microseconds.
struct ChildFigures {
  VeskBench::Sample sample;
  double nextTaskMicroseconds = -1;
};

// Runs `program` with `arguments` and the write end of a pipe as its last argument, and reads
// back the three figures it writes there; nothing when it wrote none or its time was -1.
std::optional<ChildFigures> runChild(const std::string& program,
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
  std::int64_t result[3] = {-1, -1, -1};
  if (child < 0 || ::read(fds[0], result, sizeof result) != static_cast<ssize_t>(sizeof result)) {
    result[0] = -1;
  }
  ::close(fds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  if (result[0] < 0) return std::nullopt;
  return ChildFigures{{static_cast<double>(result[0]) / 1e3, result[1]},
                      static_cast<double>(result[2]) / 1e3};
}

// One pair per iteration: a start-up from `bundle` and the reference on `file`, the side that
// goes first alternating. Adds the counters "slice_ms" (the start-up's median in milliseconds)
// and "next_task_us" (the median of the next frame's longest task).
void startUpPairs(benchmark::State& state, const std::string& bundle, const char* referenceMode,
                  const std::string& file) {
  VeskBench::InterleavedPairs pairs;
  std::vector<double> nextTasks;
  bool startUpFirst = true;
  for (auto _ : state) {
    auto startUp = [&] { return runChild(gGame, {gFolder + "/root", bundle}); };
    auto reference = [&] { return runChild(gSelf, {referenceMode, gFolder, file}); };
    std::optional<ChildFigures> measured, referenced;
    if (startUpFirst) {
      measured = startUp();
      referenced = reference();
    } else {
      referenced = reference();
      measured = startUp();
    }
    startUpFirst = !startUpFirst;
    if (!measured || !referenced) {
      state.SkipWithError("a child did not finish its work");
      return;
    }
    pairs.add(measured->sample, referenced->sample);
    nextTasks.push_back(measured->nextTaskMicroseconds);
    state.SetIterationTime(measured->sample.microseconds / 1e6);
  }
  pairs.report(state);
  if (state.counters.count("measured_us")) {
    state.counters["slice_ms"] = state.counters["measured_us"] / 1e3;
  }
  state.counters["next_task_us"] = VeskBench::median(nextTasks);
}

void BM_GlobalStartUp(benchmark::State& state) {
  startUpPairs(state, gGlobalBundle, "--reference-config", gGlobalBundle + "/dadudid_config.json");
}
void BM_ChinaStartUpFromFreshCache(benchmark::State& state) {
  startUpPairs(state, gChinaBundle, "--reference-cache", gCachePath);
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
    if (mode == "--reference-config" || mode == "--reference-cache") {
      return runReferenceChild(argv[3], mode == "--reference-cache", std::atoi(argv[4]));
    }
  }
  gSelf = std::filesystem::canonical("/proc/self/exe").string();
  gGame = (std::filesystem::path(gSelf).parent_path() / "games" / "startup_game").string();
  setUp();
  // Read by bench/run.sh: "goal:" = a counter against its goal; "info:" = counters shown beside.
  // The goal is the slice within a frame: every start-up step a game is told of in its own call
  // runs in it, so the ratio to the reference is shown for comparison only.
  for (const auto& [flavour, name] :
       {std::pair<std::string, std::string>{"Global", "BM_GlobalStartUp"},
        {"China", "BM_ChinaStartUpFromFreshCache"}}) {
    benchmark::AddCustomContext(
        "info:" + flavour +
            " start-up slice / reference (configuration read and parsed, curl and OpenSSL set "
            "up): median ratio of interleaved pairs / slice us / reference us",
        name + " ratio measured_us reference_us");
    benchmark::AddCustomContext("goal:" + flavour + " start-up slice, ms",
                                name + " slice_ms <= 16");
    benchmark::AddCustomContext(
        "info:" + flavour +
            " start-up, user-space instructions of slice / reference (ratio); longest task of "
            "the next frame, us",
        name + " measured_instructions reference_instructions instructions_ratio next_task_us");
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(gFolder, ec);
  return 0;
}
