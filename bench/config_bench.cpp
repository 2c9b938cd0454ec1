// Cost of a configuration fetch served from a fresh cache (prepareRequest() until the completion
// has the record) against reading and decoding the same cache file alone (read, JSON parse,
// CHConfigModel::fromJSON), timed in interleaved pairs. The difference is the manager's own work: the cache location, the
// app-bundle check, the freshness test and its two log lines. The system log goes to /dev/null and
// the log file is on, as in a game.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "BenchSupport.h"
#include "PairedTiming.h"
#include "China/CHConfigManager.h"
#include "China/CHConfigModel.h"
#include "NetWorking/API/GetConfigResponse.h"
#include "VeskAPI/VeskLoggerSetup.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/PropertyList.h"
#include "platform/logging/OSLog.h"

namespace {

std::string gFolder;
std::string gCachePath;

nlohmann::json replyBody() {
  nlohmann::json channel = nlohmann::json::object();
  for (const char* key : {"passport_host_domain", "channel_app_id", "passport_app_key",
                          "privacy_policy", "service_agreement", "shanyan_app_id", "reyun_app_key",
                          "reyun_channel_id", "thinking_game_app_id", "thinking_sdk_app_id",
                          "thinking_server_url", "solar_engine_app_key"}) {
    channel[key] = std::string("https://example.com/") + key;
  }
  channel["switch_account_display_time"] = "3";
  channel["toast_duration_seconds"] = "2";
  nlohmann::json app = {{"sentry_dsn", "https://key@sentry.example.com/42"},
                        {"sentry_app_hang_timeout_seconds", "5"},
                        {"douyin_uop_app_id", "uop-1"},
                        {"douyin_uop_app_name", "game"}};
  return {{"code", "0"}, {"result", {{"channelConfig", channel}, {"appConfig", app}}}};
}

void setUp() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-bench-XXXXXX").string();
  gFolder = mkdtemp(tmpl.data()) ? tmpl : "vesk-bench";
  VeskPlatform::AppContainer::setRoot(gFolder + "/root");
  const std::string bundle = gFolder + "/Game.app";
  std::filesystem::create_directories(bundle);
  VeskPlatform::FileIO::writeFileAtomically(
      bundle + "/Info.plist",
      VeskPlatform::PropertyList::toXml({{"CFBundleIdentifier", "com.example.game"},
                                         {"CFBundleShortVersionString", "1.4.0"},
                                         {"DaduDIDAppId", "1001"},
                                         {"DaduDIDAppKey", "appkey-1001"},
                                         {"DaduDIDPlanId", "7"}}),
      0644);
  VeskPlatform::Bundle::setMainBundlePath(bundle);
  VeskPlatform::OSLog::setOutputDescriptor(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  VeskAPI::VeskLogger::initHandlers();

  gCachePath = VeskBench::writeFreshConfigurationCache(replyBody());
}

// One fetch from the fresh cache against one read and decode of the cache file, in interleaved
// pairs.
void BM_ConfigFromFreshCache(benchmark::State& state) {
  VeskAPI::CHConfigManager manager;
  std::int64_t fetched = 0, delivered = 0;
  auto fetch = [&] {
    manager.completion = [&delivered](VeskAPI::CHConfigManager::ConfigResult result) {
      delivered += result.ok();
    };
    manager.prepareRequest();
    ++fetched;
  };
  auto readAndDecode = [] {
    auto bytes = VeskPlatform::FileIO::readFile(gCachePath);
    auto json = nlohmann::json::parse(*bytes, nullptr, false);
    auto record = VeskAPI::CHConfigModel::fromJSON(json);
    benchmark::DoNotOptimize(record);
  };
  VeskBench::timeInterleavedPairs(state, 4, fetch, readAndDecode);
  if (delivered != fetched) state.SkipWithError("the cache was not served");
}

BENCHMARK(BM_ConfigFromFreshCache)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setUp();
  // Read by bench/run.sh: "<benchmark> <goal>".
  benchmark::AddCustomContext("pair:config from cache / cache file decode",
                              "BM_ConfigFromFreshCache 1.5");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(gFolder, ec);
  return 0;
}
