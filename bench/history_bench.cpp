// The login page's remembered accounts as the stored history grows: the start-up loads the
// history, then a player opens the login page, goes to its account tab and opens the list of
// remembered accounts, with 100, 1,000 and 10,000 accounts in the stored history (the SDK keeps
// and saves at most five; an earlier version let the stored list grow). The list is stored by an
// earlier run, so the load reads the keychain store as a new start does. Every step is one slice
// of the game's main thread, timed in wall time: the history loaded, the page presented (with the
// queue run), the tab tapped, the arrow tapped, and a layout of the screen after each tap, as the
// next frame does. A slice longer than a frame (16.7 ms) drops one.
//
// Counters: max_slice_ms, the longest slice of an opening, and open_ms, the whole opening, both
// the median over the iterations; rows_shown, the rows of the open list on the screen.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "BenchSupport.h"
#include "China/CHAccountService.h"
#include "China/Controller/LoginNaviController.h"
#include "China/VeskViewController.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/UtilKeychain.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/logging/OSLog.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/ViewFinder.h"

namespace {

using Real = std::chrono::steady_clock;

std::string gFolder;

// An app whose bundle embeds the SDK's framework with the pages' images, as a game ships it.
void setUpApp() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "history-bench-XXXXXX").string();
  gFolder = mkdtemp(tmpl.data()) ? tmpl : "history-bench";
  VeskPlatform::AppContainer::setRoot(gFolder + "/root");
  const std::string bundle = gFolder + "/Game.app";
  std::filesystem::create_directories(bundle + "/Frameworks");
  std::filesystem::copy(VESK_RESOURCE_FRAMEWORK_DIR, bundle + "/Frameworks/VeskAPI.framework",
                        std::filesystem::copy_options::recursive);
  const nlohmann::json info = {{"CFBundleIdentifier", "com.example.game"},
                               {"CFBundleShortVersionString", "1.4.0"},
                               {"DaduDIDRegion", "domestic"}};
  VeskPlatform::FileIO::writeFileAtomically(bundle + "/Info.plist",
                                            VeskPlatform::PropertyList::toXml(info), 0644);
  VeskPlatform::Bundle::setMainBundlePath(bundle);
  auto config = std::make_shared<VeskAPI::ConfigModel>();
  config->sdk_orientation = "1";
  VeskAPI::setConfigModel(config);
}

// An earlier run stored a history of `count` accounts; none is loaded yet.
void storeHistory(std::size_t count) {
  auto stored = nlohmann::json::array();
  for (std::size_t i = 0; i < count; ++i) {
    stored.push_back({{"passport", "138" + std::to_string(10000000 + i)}, {"token", "tok"}});
  }
  auto& accounts = VeskAPI::CHAccountService::shared();
  while (accounts.historyUserCount() > 0) accounts.removeHistoryUser(0);
  VeskBench::asAnEarlierRun(
      [&] { VeskAPI::Util::keychain().set("save_user_infos", stored.dump()); });
}

double millisecondsOf(const std::function<void()>& step) {
  const auto start = Real::now();
  step();
  return std::chrono::duration<double, std::milli>(Real::now() - start).count();
}

void tap(VeskPlatform::UIViewController& root, const std::string& name) {
  auto control = std::dynamic_pointer_cast<VeskPlatform::UIControl>(
      VeskPlatform::ViewFinder::byName(VeskPlatform::ViewFinder::shownRoot(root), name));
  if (control) control->tap();
  VeskPlatform::MainQueue::shared().drain();
}

void BM_OpenAccountList(benchmark::State& state) {
  const auto accounts = static_cast<std::size_t>(state.range(0));
  std::vector<double> longest, whole;
  std::size_t rowsShown = 0;
  for (auto _ : state) {
    storeHistory(accounts);  // not in the iteration's time, which is the slices' own
    auto root = std::make_shared<VeskPlatform::UIViewController>();
    root->loadViewIfNeeded();
    VeskAPI::setGameRootController(root);
    const auto frame = [&] { root->view()->layoutIfNeeded(); };
    const std::vector<std::function<void()>> slices = {
        [] { VeskAPI::CHAccountService::shared().loadHistoryUsers(); },
        [] {
          VeskAPI::VeskViewController::present(std::make_shared<VeskAPI::LoginNaviController>());
          VeskPlatform::MainQueue::shared().drain();
        },
        frame,
        [&] { tap(*root, "其他账号登录"); },
        frame,
        [&] { tap(*root, "accountField.rightBtn"); },
        frame,
    };
    double slowest = 0, total = 0;
    for (const auto& slice : slices) {
      const double ms = millisecondsOf(slice);
      slowest = std::max(slowest, ms);
      total += ms;
    }
    state.SetIterationTime(total / 1000);
    longest.push_back(slowest);
    whole.push_back(total);
    // The list is open: the rows shown (the ones on the screen).
    const auto shown = VeskPlatform::ViewFinder::shownRoot(*root);
    rowsShown = VeskPlatform::ViewFinder::allOfKind<VeskPlatform::UITableViewCell>(shown).size();
    VeskAPI::setGameRootController(nullptr);
    VeskPlatform::MainQueue::shared().drain();
  }
  for (auto* samples : {&longest, &whole}) std::sort(samples->begin(), samples->end());
  state.counters["max_slice_ms"] = longest[longest.size() / 2];
  state.counters["open_ms"] = whole[whole.size() / 2];
  state.counters["rows_shown"] = static_cast<double>(rowsShown);
}

BENCHMARK(BM_OpenAccountList)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setUpApp();
  VeskPlatform::OSLog::setOutputDescriptor(-1);
  benchmark::AddCustomContext(
      "goal:longest main-thread slice opening the account list, 10,000 accounts, ms",
      "BM_OpenAccountList/10000/iterations:10/manual_time max_slice_ms <= 16");
  for (const char* size : {"100", "1000", "10000"}) {
    benchmark::AddCustomContext(std::string("info:opening the account list with ") + size +
                                    " accounts, longest slice ms / whole ms / rows shown",
                                std::string("BM_OpenAccountList/") + size +
                                    "/iterations:10/manual_time max_slice_ms open_ms rows_shown");
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(gFolder, ec);
  return 0;
}
