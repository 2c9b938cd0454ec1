// The BDASignal module through the real shared libraries: the game's launch and opened addresses
// reaching the click-id attribution stand-in while the switch in the user defaults allows it.
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VeskAPI/Constants.h"
#include "VeskAPI/DaduDID.h"
#include "modules/TrackingModuleTestSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/UIApplication.h"

using namespace VeskAPI;
using nlohmann::json;

namespace {

constexpr const char* kKit = "BDASignal";

class BDASignalModule : public VeskTesting::TrackingModuleTest {
 protected:
  static void launch(const std::optional<json>& options) {
    DaduDID::shared().application(VeskPlatform::UIApplication::shared(), options);
  }
  static void open(const std::string& address) {
    DaduDID::shared().application(VeskPlatform::UIApplication::shared(),
                                  *VeskPlatform::URL::make(address), {{"source", "app"}});
  }
  static void storeSwitch(const json& value) {
    VeskPlatform::UserDefaults::standard().set(PARAMETERKEY::bdaEnabled, value);
  }
};

// The stand-in records what it is passed with the query values of addresses masked: a deep link
// carries a click id, a login's return address its authorisation code.
TEST_F(BDASignalModule, WithNoSwitchStoredTheLaunchAndOpenedAddressesArePassedOn) {
  const json options = {{"UIApplicationLaunchOptionsURLKey", "game://open?clickid=c-1"},
                        {"UIApplicationLaunchOptionsSourceApplicationKey", "com.example.ads"}};
  launch(options);
  launch(std::nullopt);
  open("game://open?clickid=c-2&x=%E4%B8%AD");
  const json recordedOptions = {
      {"UIApplicationLaunchOptionsURLKey", "game://open?clickid=<set>"},
      {"UIApplicationLaunchOptionsSourceApplicationKey", "com.example.ads"}};
  EXPECT_EQ(kitCalls(kKit),
            (std::vector<json>{
                {{"call", "enableIdfa"}, {"args", {{"enabled", true}}}},
                {{"call", "didFinishLaunchingWithOptions"},
                 {"args", {{"launchOptions", recordedOptions}, {"connectOptions", nullptr}}}},
                {{"call", "enableIdfa"}, {"args", {{"enabled", true}}}},
                {{"call", "didFinishLaunchingWithOptions"},
                 {"args", {{"launchOptions", nullptr}, {"connectOptions", nullptr}}}},
                {{"call", "anylyseDeeplinkClickidWithOpenUrl"},
                 {"args", {{"openUrl", "game://open?clickid=<set>&x=<set>"}}}}}));
}

TEST_F(BDASignalModule, OpenedAddressesAreRecordedWithTheirQueryValuesMasked) {
  const std::vector<std::pair<std::string, std::string>> addresses = {
      {"vesknaver://thirdPartyLoginResult?version=2&code=0&authCode=AUTH-SECRET-1",
       "vesknaver://thirdPartyLoginResult?version=<set>&code=<set>&authCode=<set>"},
      {"https://game.example.com/cb?state=s&code=SECRET-2#access_token=SECRET-3&x",
       "https://game.example.com/cb?state=<set>&code=<set>#access_token=<set>&<set>"},
      {"https://user:SECRET-4@game.example.com/path?empty=&SECRET-5",
       "https://<set>@game.example.com/path?empty=&<set>"},
      {"game://open/path", "game://open/path"},
      {"game://open?", "game://open?"},
  };
  for (const auto& [address, recorded] : addresses) open(address);
  const auto calls = kitCalls(kKit);
  ASSERT_EQ(calls.size(), addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    EXPECT_EQ(calls[i]["args"]["openUrl"], addresses[i].second) << addresses[i].first;
  }
  // Nor does the kit's file hold any of the values.
  std::ifstream in(VeskPlatform::KitCallLog::filePath(kKit));
  std::stringstream file;
  file << in.rdbuf();
  ASSERT_FALSE(file.str().empty());
  for (const char* secret : {"SECRET", "AUTH-"}) {
    EXPECT_EQ(file.str().find(secret), std::string::npos) << secret;
  }
}

TEST_F(BDASignalModule, TheStoredSwitchIsReadAsABooleanAtEveryCall) {
  const std::vector<std::pair<json, bool>> cases = {
      {true, true},     {false, false},         {1, true},     {0, false},
      {2.5, true},      {0.0, false},           {"YES", true}, {"true", true},
      {"1", true},      {"no", false},          {"0", false},  {"", false},
      {nullptr, false}, {json::array(), false},
  };
  for (const auto& [stored, on] : cases) {
    SCOPED_TRACE(stored.dump());
    VeskPlatform::KitCallLog::reset();
    storeSwitch(stored);
    launch(json::object());
    open("game://deeplink");
    const std::size_t expected = on ? 3 : 0;
    EXPECT_EQ(kitCalls(kKit).size(), expected);
  }
}

TEST_F(BDASignalModule, TheChinaStartUpSwitchTakesEffectFromTheNextLaunch) {
  // The previous run stored the switch off: a launch before this run's start-up is not passed on.
  storeSwitch(false);
  launch(json::object());
  EXPECT_TRUE(kitCalls(kKit).empty());

  ASSERT_NO_FATAL_FAILURE(startChina(json::object(), {{"bda_enabled", "true"}}));
  EXPECT_EQ(VeskPlatform::UserDefaults::standard().boolean(PARAMETERKEY::bdaEnabled), true);
  EXPECT_TRUE(kitCalls(kKit).empty());  // the module is never started
  launch(json::object());
  open("game://deeplink");
  EXPECT_EQ(kitCallNames(kKit),
            (std::vector<std::string>{"enableIdfa", "didFinishLaunchingWithOptions",
                                      "anylyseDeeplinkClickidWithOpenUrl"}));
}

TEST_F(BDASignalModule, AConfigurationThatTurnsTheSwitchOffStopsBothHooks) {
  ASSERT_NO_FATAL_FAILURE(startChina(json::object(), {{"bda_enabled", "false"}}));
  launch(json::object());
  open("game://deeplink");
  EXPECT_TRUE(kitCalls(kKit).empty());
}

}  // namespace
