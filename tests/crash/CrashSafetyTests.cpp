// Purchases survive a killed game: child processes buy through the China flavour and are killed
// with SIGKILL at varied points after the store has charged (before, during or after the server's
// verification); a last process on the same app root recovers. Every transaction the store charged
// must then be credited exactly once in the server's ledger and finished in the store.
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

}  // namespace

TEST(CrashSafety, EveryChargedPurchaseIsCreditedOnceAfterTheGameIsKilled) {
  const std::string records = (fs::temp_directory_path() / "vesk-records-XXXXXX").string();
  std::string recordsDir = records;
  ASSERT_NE(mkdtemp(recordsDir.data()), nullptr);

  VeskEmulator::Options options;
  options.storeRecordsDir = recordsDir;
  VeskEmulator::Emulator emulator(options);
  VeskEmulator::AppSettings appSettings;
  appSettings.channelConfig = {{"enable_storekit2", "true"}};
  emulator.addApp(appSettings);
  emulator.start();

  auto info = VeskTesting::TestApp::defaultInfo();
  info["DaduDIDServerUrl"] = emulator.baseUrl();
  VeskTesting::TestApp app(info);
  app.writeBundleFile("StoreCatalogue.json", R"({"products":[{"id":"gold_60","name":"60 Gold",)"
                                             R"("description":"a pile of gold","price":"6.00",)"
                                             R"("currency":"CNY","storefronts":["CHN"]}]})");
  // A returning player: the SDK kept the login token and the passport id at an earlier login.
  VeskEmulator::PassportAccount player;
  player.passportId = player.phone = "13800138000";
  emulator.addAccount(player);
  auto token = emulator.tokenFor(player.passportId);
  ASSERT_TRUE(token);
  VeskPlatform::Keychain(VeskPlatform::Bundle::main()->bundleIdentifier().value_or(""))
      .set("token", *token);
  VeskPlatform::UserDefaults::standard().set("passport", player.passportId);

  std::mt19937 random(20261214);
  const int rounds = 60;
  int killedAfterCharge = 0;
  for (int round = 0; round < rounds; ++round) {
    // Both store interfaces: before 15.4.1 the transaction observer, from it on the asynchronous one.
    const std::string system = round % 2 ? "17.2" : "15.4";
    if (round % 4 == 3) {
      // The server answers slowly, so that the kill can land while it verifies.
      VeskEmulator::Fault slow;
      slow.delayMs = 300;
      emulator.injectFault("/pay-notify/", slow);
    }
    const auto before = recordIds(recordsDir);
    Child child({VESK_PURCHASE_CHILD, "buy", app.folder(), recordsDir,
                 VeskTesting::kDevStorePrivateKeyPath, system});
    ASSERT_TRUE(child.started());
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    const bool killAtRandom = round % 3 == 2;
    const auto randomPoint =
        Clock::now() + std::chrono::milliseconds(std::uniform_int_distribution<>(10, 300)(random));
    while (Clock::now() < deadline && !child.poll()) {
      if (killAtRandom && Clock::now() >= randomPoint) break;
      if (!killAtRandom && recordIds(recordsDir).size() > before.size()) {
        // The store has charged: wait 0 to 60 ms more, then pull the plug.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<>(0, 60)(random)));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!child.poll()) child.kill();
    if (recordIds(recordsDir).size() > before.size()) ++killedAfterCharge;
  }
  EXPECT_GE(killedAfterCharge, rounds / 3) << "too few rounds got as far as the store's charge";

  Child recover({VESK_PURCHASE_CHILD, "recover", app.folder(), recordsDir,
                 VeskTesting::kDevStorePrivateKeyPath, "15.4"});
  const auto status = recover.wait(std::chrono::seconds(90));
  ASSERT_TRUE(status) << "the recovering game did not finish";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;

  const auto charged = recordIds(recordsDir);
  std::map<std::string, int> credits;
  for (const auto& entry : emulator.ledger()) credits[entry.value("transactionId", "")]++;
  for (const auto& id : charged) EXPECT_EQ(credits[id], 1) << "transaction " << id;
  std::size_t notifications = emulator.requests("/pay-notify/").size();
  std::printf("%d rounds, %d killed after the charge, %zu transactions charged, %zu credited, "
              "%zu verification requests\n",
              rounds, killedAfterCharge, charged.size(), credits.size(), notifications);
  for (const auto& [id, count] : credits) EXPECT_TRUE(charged.count(id)) << "credited " << id;

  // The store, opened on the same app root, holds nothing unfinished.
  VeskPlatform::StoreKit::Store::shared().configure({});
  EXPECT_TRUE(VeskPlatform::StoreKit::Store::shared().unfinishedTransactions().empty());
  VeskPlatform::StoreKit::Store::shared().shutdown();
  emulator.stop();
  std::error_code ec;
  fs::remove_all(recordsDir, ec);
}
