// Purchases survive a killed game: child processes buy through either flavour and either store
// interface and are killed with SIGKILL at varied points after the store has charged (before,
// during or after the server's verification or check, also while a check waits for its retry); a
// last process on the same app root recovers through one store interface. Every transaction the
// store charged must then be credited exactly once in the server's ledger and finished in the
// store.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VeskEmulator/Emulator.h"
#include "facade/FacadeTestSupport.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/storekit/Store.h"
#include "support/ChildProcess.h"
#include "support/TestApp.h"
#include "testing/VeskDevKeys.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

using Child = VeskTesting::ChildProcess;

std::set<std::string> recordIds(const std::string& folder) {
  std::set<std::string> ids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".json") ids.insert(entry.path().stem().string());
  }
  return ids;
}

// The rounds of killed purchases and the recovery, on one app folder and one emulator.
class KilledPurchases {
 public:
  explicit KilledPurchases(bool global) : global_(global) {
    std::string dir = (fs::temp_directory_path() / "vesk-records-XXXXXX").string();
    if (mkdtemp(dir.data()) != nullptr) recordsDir_ = dir;
    VeskEmulator::Options options;
    options.storeRecordsDir = recordsDir_;
    emulator_ = std::make_unique<VeskEmulator::Emulator>(options);
    VeskEmulator::AppSettings appSettings;
    // The returning China player logs in by token at every start: the greeting banner goes at once.
    appSettings.channelConfig = {{"enable_storekit2", "true"}, {"switch_account_display_time", "0"}};
    emulator_->addApp(appSettings);
    emulator_->start();

    auto info = global ? VeskTesting::globalInfo() : VeskTesting::TestApp::defaultInfo();
    info["DaduDIDServerUrl"] = emulator_->baseUrl();
    app_ = std::make_unique<VeskTesting::TestApp>(info);
    app_->writeBundleFile("StoreCatalogue.json", R"({"products":[{"id":"gold_60","name":"60 Gold",)"
                                                 R"("description":"a pile of gold","price":"6.00",)"
                                                 R"("currency":"CNY","storefronts":["CHN"]}]})");
    if (global) {
      auto config = VeskTesting::globalConfigFile();
      config["project"]["sdk_host_domain"] = emulator_->baseUrl();
      app_->writeBundleFile("dadudid_config.json", config.dump());
      return;
    }
    // A returning player: the SDK kept the login token and the passport id at an earlier login.
    VeskEmulator::PassportAccount player;
    player.passportId = player.phone = "13800138000";
    emulator_->addAccount(player);
    auto token = emulator_->tokenFor(player.passportId);
    if (!token) return;
    VeskPlatform::Keychain(VeskPlatform::Bundle::main()->bundleIdentifier().value_or(""))
        .set("token", *token);
    VeskPlatform::UserDefaults::standard().set("passport", player.passportId);
  }
  ~KilledPurchases() {
    emulator_->stop();
    std::error_code ec;
    if (!recordsDir_.empty()) fs::remove_all(recordsDir_, ec);
  }

  bool ready() const { return !recordsDir_.empty(); }
  std::string verifyPath() const {
    return global_ ? "/pchannel/order/channel_pay/" : "/pay-notify/";
  }

  // One child buys and is killed: after the charge (0 to 60 ms later), at a random point, or, in
  // the rounds where the server refuses the first verification or check, 0 to 3.5 s after that
  // refusal (while the retry waits, or as it goes out).
  void round(int round, std::mt19937& random) {
    // Both store interfaces: before 15.4.1 the transaction observer, from it on the asynchronous
    // one.
    const std::string system = round % 2 ? "17.2" : "15.4";
    const bool refuseFirst = global_ && (round % 4 == 1 || round % 4 == 2);
    if (!global_ && round % 4 == 3) {
      // The server answers slowly, so that the kill can land while it verifies.
      VeskEmulator::Fault slow;
      slow.delayMs = 300;
      emulator_->injectFault("/pay-notify/", slow);
    }
    if (refuseFirst) {
      VeskEmulator::Fault refuse;
      refuse.serverCode = "1003";
      emulator_->injectFault(verifyPath(), refuse);
    }
    const auto before = recordIds(recordsDir_);
    const auto checksBefore = emulator_->requests(verifyPath()).size();
    std::vector<std::string> args = {VESK_PURCHASE_CHILD,
                                     "buy",
                                     app_->folder(),
                                     recordsDir_,
                                     VeskTesting::kDevStorePrivateKeyPath,
                                     system};
    if (global_) args.push_back("global");
    Child child(args);
    ASSERT_TRUE(child.started());
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    const bool killAtRandom = !refuseFirst && round % 3 == 2;
    const auto randomPoint =
        Clock::now() + std::chrono::milliseconds(std::uniform_int_distribution<>(10, 300)(random));
    while (Clock::now() < deadline && !child.poll()) {
      if (killAtRandom && Clock::now() >= randomPoint) break;
      if (refuseFirst && emulator_->requests(verifyPath()).size() > checksBefore) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<>(0, 3500)(random)));
        break;
      }
      if (!killAtRandom && !refuseFirst && recordIds(recordsDir_).size() > before.size()) {
        // The store has charged: wait 0 to 60 ms more, then pull the plug.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<>(0, 60)(random)));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!child.poll()) child.kill();
    if (recordIds(recordsDir_).size() > before.size()) ++killedAfterCharge;
  }

  // A last game recovers through the store interface of `system`; then every charged transaction
  // is credited exactly once and the store holds nothing unfinished.
  void recoverAndCheck(const std::string& system, int rounds) {
    std::vector<std::string> args = {VESK_PURCHASE_CHILD,
                                     "recover",
                                     app_->folder(),
                                     recordsDir_,
                                     VeskTesting::kDevStorePrivateKeyPath,
                                     system};
    if (global_) args.push_back("global");
    Child recover(args);
    const auto status = recover.wait(std::chrono::seconds(90));
    ASSERT_TRUE(status) << "the recovering game did not finish";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;

    const auto charged = recordIds(recordsDir_);
    std::map<std::string, int> credits;
    const auto ledger = emulator_->ledger();
    for (const auto& entry : ledger) credits[entry.value("transactionId", "")]++;
    std::size_t creditedOnce = 0;
    for (const auto& id : charged) {
      const auto credited = credits.find(id);
      const int times = credited == credits.end() ? 0 : credited->second;
      EXPECT_EQ(times, 1) << "transaction " << id;
      if (times == 1) ++creditedOnce;
    }
    std::size_t notifications = emulator_->requests(verifyPath()).size();
    std::printf(
        "%d rounds, %d killed after the charge, %zu transactions charged, %zu of them credited "
        "exactly once, %zu credits in the ledger, %zu verification requests\n",
        rounds, killedAfterCharge, charged.size(), creditedOnce, ledger.size(), notifications);
    for (const auto& [id, count] : credits) EXPECT_TRUE(charged.count(id)) << "credited " << id;
    EXPECT_TRUE(emulator_->rejections().empty())
        << emulator_->rejections().front().path << ": " << emulator_->rejections().front().reason;

    // The store, opened on the same app root, holds nothing unfinished: a transaction kept by a
    // game killed before its charge was completed by the recovering game's store and credited.
    VeskPlatform::StoreKit::Store::shared().configure({});
    for (const auto& t : VeskPlatform::StoreKit::Store::shared().unfinishedTransactions()) {
      ADD_FAILURE() << "unfinished " << t.id
                    << (charged.count(std::to_string(t.id)) ? "" : ", never charged");
    }
    VeskPlatform::StoreKit::Store::shared().shutdown();
  }

  int killedAfterCharge = 0;

 private:
  bool global_;
  std::string recordsDir_;
  std::unique_ptr<VeskEmulator::Emulator> emulator_;
  std::unique_ptr<VeskTesting::TestApp> app_;
};

void killThenRecover(bool global, int rounds, const std::string& recoverySystem,
                     std::uint32_t seed) {
  KilledPurchases purchases(global);
  ASSERT_TRUE(purchases.ready());
  std::mt19937 random(seed);
  for (int round = 0; round < rounds; ++round) {
    ASSERT_NO_FATAL_FAILURE(purchases.round(round, random));
  }
  EXPECT_GE(purchases.killedAfterCharge, rounds / 3)
      << "too few rounds got as far as the store's charge";
  purchases.recoverAndCheck(recoverySystem, rounds);
}

}  // namespace

// China purchases killed on either interface; the recovering game uses the transaction observer.
TEST(CrashSafety, EveryChargedPurchaseIsCreditedOnceAfterTheGameIsKilled) {
  killThenRecover(false, 60, "15.4", 20261214);
}

// The same, recovered through the asynchronous interface (its stream of unfinished transactions).
TEST(CrashSafety, KilledChinaPurchasesAreRecoveredThroughTheAsynchronousInterface) {
  killThenRecover(false, 40, "17.2", 20261215);
}

// Global purchases, some killed while a refused check waits for its retry; the recovering game
// logs the guest in and checks what the store kept, through the asynchronous interface.
TEST(CrashSafety, KilledGlobalPurchasesAreCheckedAndCreditedOnceAfterARestart) {
  killThenRecover(true, 20, "17.2", 20261216);
}
