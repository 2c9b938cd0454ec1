// The BDASignal module through the real shared libraries: the game's launch and opened addresses
// reaching the click-id attribution stand-in while the switch in the user defaults allows it.
#include <optional>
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

TEST_F(BDASignalModule, WithNoSwitchStoredTheLaunchAndOpenedAddressesArePassedOn) {
  const json options = {{"UIApplicationLaunchOptionsURLKey", "game://open?clickid=c-1"},
                        {"UIApplicationLaunchOptionsSourceApplicationKey", "com.example.ads"}};
  launch(options);
  launch(std::nullopt);
  open("game://open?clickid=c-2&x=%E4%B8%AD");
  EXPECT_EQ(
      kitCalls(kKit),
      (std::vector<json>{{{"call", "enableIdfa"}, {"args", {{"enabled", true}}}},
                         {{"call", "didFinishLaunchingWithOptions"},
                          {"args", {{"launchOptions", options}, {"connectOptions", nullptr}}}},
                         {{"call", "enableIdfa"}, {"args", {{"enabled", true}}}},
                         {{"call", "didFinishLaunchingWithOptions"},
                          {"args", {{"launchOptions", nullptr}, {"connectOptions", nullptr}}}},
                         {{"call", "anylyseDeeplinkClickidWithOpenUrl"},
                          {"args", {{"openUrl", "game://open?clickid=c-2&x=%E4%B8%AD"}}}}}));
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
