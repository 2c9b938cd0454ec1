// Start-up cost: the time from sdkInitialize to onInitNotifierSuccess, for the Global flavour (its
// configuration file in the bundle) and the China flavour (a fresh cached configuration), each
// against reading and parsing the same configuration file alone.
//
// A start-up runs once per process, so every measured start-up runs in a fresh process (this
// program again, with the libraries' own set-up done and symbols bound at load); it times
// sdkInitialize itself and hands the nanoseconds back through a pipe. The file reads are measured
// the same way, as the first work of a fresh process. The system log goes to /dev/null; the log
// file is on, as in a game.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include "BenchSupport.h"
#include "China/CHConfigManager.h"
#include "China/CHConfigModel.h"
#include "NetWorking/API/GetConfigResponse.h"
#include "VeskAPI/DaduDID.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/PropertyList.h"
#include "platform/logging/OSLog.h"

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

class TimingDelegate : public VeskAPI::DaduDIDCallBackDelegate {
 public:
  Clock::time_point succeededAt{};
  void onInitNotifierSuccess() override { succeededAt = Clock::now(); }
  void onInitNotifierFailureWithResult(const std::string&) override {}
  void onAccountLoginSuccess() override {}
  void onAccountLoginCancel() override {}
  void onAccountLoginFailureWithResult(const std::string&) override {}
  void onAccountBindSuccess() override {}
  void onAccountBindCancel() override {}
  void onAccountBindFailureWithResult(const std::string&) override {}
  void onAccountLogoutSuccess() override {}
  void onAccountLogoutCancel() override {}
  void onAccountLogoutFailureWithResult(const std::string&) override {}
  void onAccountDeleteSuccess() override {}
  void onAccountDeleteFailureWithResult(const std::string&) override {}
  void onSocialShareSuccess() override {}
  void onSocialShareCancel() override {}
  void onSocialShareFailureWithResult(const std::string&) override {}
  void onAccountKickedOutWithResult(bool) override {}
  void onPaySuccessWithResult(const std::string&) override {}
  void onPayFailureWithResult(const std::string&) override {}
  void onPayCancelWithResult(const std::string&) override {}
};

// The child's part: one start-up, timed from sdkInitialize to the success callback; writes the
// nanoseconds (or -1) to `fd`.
int runParseChild(const std::string& path, bool decodeRecord, int fd) {
  const auto start = Clock::now();
  auto bytes = VeskPlatform::FileIO::readFile(path);
  auto json = nlohmann::json::parse(bytes.value_or(""), nullptr, false);
  if (decodeRecord) benchmark::DoNotOptimize(VeskAPI::CHConfigModel::fromJSON(json));
  benchmark::DoNotOptimize(json);
  std::int64_t elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  if (json.is_discarded()) elapsed = -1;
  (void)!::write(fd, &elapsed, sizeof elapsed);
  ::_exit(0);
}

int runChild(const std::string& bundle, int fd) {
  VeskPlatform::AppContainer::setRoot(gFolder + "/root");
  VeskPlatform::Bundle::setMainBundlePath(bundle);
  VeskPlatform::OSLog::setOutputDescriptor(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  // What every process pays once before any SDK work (the TLS, digest and HTTP libraries' own
  // set-up) is done first, so the figure is the start-up's own work.
  OPENSSL_init_ssl(0, nullptr);
  for (const char* digest : {"MD5", "SHA1"}) EVP_MD_free(EVP_MD_fetch(nullptr, digest, nullptr));
  unsigned char seed[16];
  RAND_bytes(seed, sizeof seed);  // the random generator the RSA padding draws from
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto delegate = std::make_shared<TimingDelegate>();
  const auto start = Clock::now();
  VeskAPI::DaduDID::shared().sdkInitialize(delegate);
  std::int64_t elapsed = -1;
  if (delegate->succeededAt != Clock::time_point{}) {
    elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(delegate->succeededAt - start).count();
  }
  (void)!::write(fd, &elapsed, sizeof elapsed);
  ::_exit(0);  // leave without tearing down the SDK's threads
}

std::string gSelf;

// One start-up in a fresh process (this program again, started with --child); the nanoseconds to
// the success callback, or -1.
std::int64_t timeInChild(const char* mode, const std::string& target) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    // Symbols bound at load time, as the first call of each would otherwise pay for it.
    ::setenv("LD_BIND_NOW", "1", 1);
    ::execl(gSelf.c_str(), gSelf.c_str(), mode, gFolder.c_str(), target.c_str(), fd.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::int64_t elapsed = -1;
  if (child < 0 || ::read(fds[0], &elapsed, sizeof elapsed) != sizeof elapsed) elapsed = -1;
  ::close(fds[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return elapsed;
}

void timed(benchmark::State& state, const char* mode, const std::string& target) {
  std::vector<double> samples;
  for (auto _ : state) {
    const std::int64_t nanoseconds = timeInChild(mode, target);
    if (nanoseconds < 0) {
      state.SkipWithError("the child did not finish its work");
      return;
    }
    samples.push_back(nanoseconds / 1e3);
    state.SetIterationTime(static_cast<double>(nanoseconds) / 1e9);
  }
  // A loaded machine stretches some start-ups several times over: the median and the fastest of
  // the runs show the start-up's own cost better than the mean does.
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["median_us"] = samples[samples.size() / 2];
  state.counters["min_us"] = samples[0];
}

void BM_GlobalStartUp(benchmark::State& state) { timed(state, "--start", gGlobalBundle); }
void BM_ChinaStartUpFromFreshCache(benchmark::State& state) {
  timed(state, "--start", gChinaBundle);
}
// The same files read and parsed as the first work of a fresh process, like the start-ups.
void BM_ReadAndParseConfigFile(benchmark::State& state) {
  timed(state, "--parse-config", gGlobalBundle + "/dadudid_config.json");
}
void BM_ReadAndParseCacheFile(benchmark::State& state) {
  timed(state, "--parse-cache", gCachePath);
}

BENCHMARK(BM_GlobalStartUp)->UseManualTime()->Iterations(60);
BENCHMARK(BM_ChinaStartUpFromFreshCache)->UseManualTime()->Iterations(60);
BENCHMARK(BM_ReadAndParseConfigFile)->UseManualTime()->Iterations(60);
BENCHMARK(BM_ReadAndParseCacheFile)->UseManualTime()->Iterations(60);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5) {
    const std::string mode = argv[1];
    gFolder = argv[2];
    if (mode == "--start") return runChild(argv[3], std::atoi(argv[4]));
    if (mode == "--parse-config" || mode == "--parse-cache") {
      return runParseChild(argv[3], mode == "--parse-cache", std::atoi(argv[4]));
    }
  }
  gSelf = std::filesystem::canonical("/proc/self/exe").string();
  setUp();
  benchmark::AddCustomContext("ratio:Global start-up / config file read+parse",
                              "BM_GlobalStartUp/iterations:60/manual_time "
                              "BM_ReadAndParseConfigFile/iterations:60/manual_time 5");
  benchmark::AddCustomContext("ratio:China start-up (fresh cache) / cache file read+parse",
                              "BM_ChinaStartUpFromFreshCache/iterations:60/manual_time "
                              "BM_ReadAndParseCacheFile/iterations:60/manual_time 5");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(gFolder, ec);
  return 0;
}
