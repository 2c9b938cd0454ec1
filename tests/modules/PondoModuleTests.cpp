// The data-reporting module through the real shared libraries: the host starts it with the kind
// pondo, and every entry into the game reaches the emulator's upload server as an account login
// followed by a role login of the reporting client.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DavarData/SdkBiClient.h"
#include "VeskAPI/CHUserModel.h"
#include "VeskAPI/EnterGameEvent.h"
#include "VeskAPI/RouterManager.h"
#include "VeskPondo/PondoOptions.h"
#include "facade/FacadeTestSupport.h"
#include "modules/TrackingModuleTestSupport.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ManualClock.h"
#include "support/ReportingEmulator.h"
#include "support/listener/OwnProcess.h"

using namespace VeskAPI;
using nlohmann::json;
using ::testing::HasSubstr;
using VeskPondo::PondoOptions;

namespace {

constexpr const char* kRole =
    R"({"uid":"u-42","roleId":"r-7","roleName":"Aria","roleLevel":"12","roleVipLevel":"3",)"
    R"("serverId":"s1","serverName":"Dawn","zoneId":"z2","zoneName":"East","roleType":"mage",)"
    R"("partyName":"Owls","gender":"f","balance":"100","ageInGame":"5","accountAgeInGame":"9",)"
    R"("roleFigure":"tall","ext":"x1","roleCreateTime":"1700000000"})";

// Moves the manual clock on a second at a time (the collector writes every 2 s and the sender
// retries every 2 s of it) and runs the main queue, until `done` holds; real time bounds the
// loopback uploads.
template <class Predicate>
bool advanceUntil(VeskPlatform::ManualClock& clock, Predicate done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    clock.advance(std::chrono::seconds(1));
    VeskPlatform::MainQueue::shared().drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> types(const std::vector<json>& messages) {
  std::vector<std::string> out;
  for (const auto& message : messages) out.push_back(message.value("msgType", ""));
  return out;
}

// The messages of the logins, in the order the client collected them.
std::vector<json> logins(const VeskEmulator::Emulator& emulator) {
  std::vector<json> out;
  for (const auto& message : emulator.reportedMessages()) {
    const std::string type = message.value("msgType", "");
    if (type == "account.login" || type == "role.login") out.push_back(message);
  }
  return out;
}

class PondoModule : public VeskTesting::TrackingModuleTest {
 protected:
  void SetUp() override {
    VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
    TrackingModuleTest::SetUp();
    auto info = VeskTesting::withReportingSettings(VeskTesting::TestApp::defaultInfo(), emulator);
    info["DaduDIDServerUrl"] = emulator.baseUrl();
    app->writeInfo(info);
  }
  void TearDown() override {
    DavarData::SdkBiClient::shutdown();
    TrackingModuleTest::TearDown();
  }
  bool reported(std::size_t count, const std::string& type) {
    return advanceUntil(*app->clock(),
                        [&] { return emulator.reportedMessages(type).size() >= count; });
  }
};

TEST(PondoOptionsTest, TheChannelIsTakenOnlyFromAText) {
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"channel_name", "rez_aduzirer"}}, "rez_aduzirer"},
      {{{"channel_name", ""}}, ""},
      {{{"channel_name", 5}}, ""},
      {{{"channel_name", nullptr}}, ""},
      {{{"channel_name", {"a"}}}, ""},
      {json::object(), ""},
      {nullptr, ""},
      {json::array({"channel_name"}), ""},
  };
  for (const auto& [settings, channel] : cases) {
    SCOPED_TRACE(settings.dump());
    EXPECT_EQ(PondoOptions(settings).channelName, channel);
  }
}

TEST_F(PondoModule, TheHostsStartReportsTheConnectionWithBothVersionsOnItsChannel) {
  RouterManager::initThirdPart(VeskModuleName::pondo, {{"channel_name", "chan-a"}}, "distinct");
  ASSERT_TRUE(reported(1, "device.connect"));
  const auto connect = emulator.reportedMessages("device.connect");
  ASSERT_EQ(connect.size(), 1u);
  EXPECT_EQ(json::parse(connect[0].value("ext", "")),
            json({{"sdkVersion", "2.6.18"}, {"qjVersion", "3.1.6"}}));
  EXPECT_FALSE(connect[0].contains("onlineSessionId"));
  const auto batches = emulator.reportBatches();
  ASSERT_FALSE(batches.empty());
  EXPECT_EQ(batches[0]["head"]["channel"], "chan-a");
  EXPECT_EQ(batches[0]["head"]["appId"], "davar-app");
  // The client asked for its report strategy as it started. That request goes on the client's
  // HTTP session while the collector's thread uploads the batch: either may reach the server
  // first. Waited for in real time only: a later refresh of the strategy is not the start's.
  const std::string strategyPath = "/strategy/service/config.do";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (emulator.requests(strategyPath).empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto strategy = emulator.requests(strategyPath);
  ASSERT_FALSE(strategy.empty());
  EXPECT_EQ(strategy[0].params["appId"], "davar-app");
}

TEST_F(PondoModule, EachEntryIsAnAccountLoginThenARoleLoginInANewSession) {
  ASSERT_NO_FATAL_FAILURE(startChina(json::object()));
  // The player's login token: the event carries the account service's user record.
  EnterGameEvent probe;
  const auto record = std::static_pointer_cast<const CHUserModel>(probe.user);
  std::const_pointer_cast<CHUserModel>(record)->setToken("tk-secret-9");
  // Started twice, as a careless host might: every entry is still reported once.
  RouterManager::initThirdPart(VeskModuleName::pondo, {{"channel_name", "chan-a"}}, "");
  RouterManager::initThirdPart(VeskModuleName::pondo, {{"channel_name", "chan-b"}}, "");
  DaduDID::shared().onEnterGame(kRole);
  DaduDID::shared().onEnterGame(kRole);
  ASSERT_TRUE(reported(2, "role.login"));
  // Anything more would have arrived within half a minute of the clock.
  int steps = 0;
  advanceUntil(*app->clock(), [&] { return ++steps > 30; });

  const auto messages = logins(emulator);
  ASSERT_EQ(types(messages), (std::vector<std::string>{"account.login", "role.login",
                                                       "account.login", "role.login"}));
  const auto& account = messages[0];
  EXPECT_EQ(account["accountId"], "u-42");
  EXPECT_EQ(account["loginFlag"], "login");
  EXPECT_EQ(account["qjAuthToken"], "tk-secret-9");
  const auto& role = messages[1];
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"accountId", "u-42"},
                                                        {"roleId", "r-7"},
                                                        {"roleName", "Aria"},
                                                        {"roleLevel", "12"},
                                                        {"roleVipLevel", "3"},
                                                        {"server", "s1"},
                                                        {"serverName", "Dawn"},
                                                        {"zone", "z2"},
                                                        {"zoneName", "East"},
                                                        {"roleType", "mage"},
                                                        {"partyName", "Owls"},
                                                        {"gender", "f"},
                                                        {"balance", "100"},
                                                        {"ageInGame", "5"},
                                                        {"accountAgeInGame", "9"},
                                                        {"roleFigure", "tall"},
                                                        {"ext", "x1"},
                                                        {"loginFlag", "login"}}) {
    EXPECT_EQ(role.value(key, "<none>"), value) << key;
  }
  // Each account login opens a session that the role login after it shares.
  const std::string first = account.value("onlineSessionId", "");
  const std::string second = messages[2].value("onlineSessionId", "");
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(role.value("onlineSessionId", ""), first);
  EXPECT_NE(second, first);
  EXPECT_EQ(messages[3].value("onlineSessionId", ""), second);

  const auto logged = trackingLines("msg=onEnterGame");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_THAT(logged[0], HasSubstr("uid=u-42"));
  EXPECT_TRUE(logs->containing("tk-secret-9").empty());
}

// The Global start-up runs once per process (see TrackingModuleTest): a process of its own.
class PondoGlobalModule : public VeskTesting::GlobalFacadeTest {
 protected:
  void SetUp() override {
    VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
    emulator.start();
    app.writeInfo(VeskTesting::withReportingSettings(VeskTesting::globalInfo(), emulator));
  }
  void TearDown() override {
    DavarData::SdkBiClient::shutdown();
    emulator.stop();
    GlobalFacadeTest::TearDown();
  }
  VeskEmulator::Emulator emulator;
};

TEST_F(PondoGlobalModule, AGlobalEntryLogsInWithoutAToken) {
  ASSERT_NO_FATAL_FAILURE(startGlobal());
  RouterManager::initThirdPart(VeskModuleName::pondo, {{"channel_name", "chan-g"}}, "");
  facade().onEnterGame(R"({"uid":"g-1","roleId":"gr-1"})");
  ASSERT_TRUE(advanceUntil(*app.clock(), [&] { return logins(emulator).size() >= 2; }));
  const auto messages = logins(emulator);
  ASSERT_EQ(types(messages), (std::vector<std::string>{"account.login", "role.login"}));
  EXPECT_EQ(messages[0]["accountId"], "g-1");
  EXPECT_FALSE(messages[0].contains("qjAuthToken"));
  EXPECT_EQ(messages[1]["roleId"], "gr-1");
}

}  // namespace
