/*
 * Compares the complete user agent text for a phone, for an app whose info lacks an id and a
 * version, and for an app running on a Mac. The fixture replaces the device facts before each test
 * and clears them afterwards.
 */
#include <gtest/gtest.h>

#include "NetWorking/API/UserAgentText.h"
#include "VeskAPI/UserAgent.h"
#include "platform/foundation/Device.h"
#include "support/TestApp.h"
#include "support/listener/OwnProcess.h"

using namespace VeskAPI;

// The text is built at its first use and kept for the process: every test runs in a process of its
// own, where the text is built from the test's app and device.
class UserAgentTest : public VeskTesting::AppTest {
 protected:
  void SetUp() override {
    VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
    VeskPlatform::DeviceFacts phone;
    phone.machine = "iPhone15,2";
    phone.systemVersion = "17.2";
    VeskPlatform::Device::setOverride(phone);
  }
  void TearDown() override { VeskPlatform::Device::clearOverride(); }
};

TEST_F(UserAgentTest, TextIsBuiltOnFirstUseAndKeptForTheProcess) {
  const std::string expected =
      "vesk-sdk-ios/2.6.18 (1001) app/com.example.game/1.4.0 (Development) os/ios/17.2 "
      "(iPhone15,2)";
  EXPECT_EQ(UserAgent::get(), expected);
  // Changes both sources of the text, the app's info and the device, so a rebuilt text would
  // differ from the first.
  app.writeInfo({{"DaduDIDAppId", "2002"}, {"CFBundleShortVersionString", "9.9"}});
  VeskPlatform::Device::clearOverride();
  EXPECT_EQ(UserAgent::get(), expected);
}

TEST_F(UserAgentTest, MissingAppIdLeavesTheParenthesesEmpty) {
  // Must come before the first `get()`, which fixes the text. With no version entry the version
  // reads "Unknown".
  app.writeInfo({{"CFBundleIdentifier", "com.example.game"}});
  EXPECT_EQ(UserAgent::get(),
            "vesk-sdk-ios/2.6.18 () app/com.example.game/Unknown (Development) os/ios/17.2 "
            "(iPhone15,2)");
}

TEST_F(UserAgentTest, AnAppOnAMacNamesTheMacSystem) {
  VeskPlatform::DeviceFacts mac;
  mac.machine = "arm64";
  mac.systemVersion = "17.2";
  mac.runsOnMac = true;
  mac.macModel = "Mac14,2";
  mac.macProductVersion = "14.1";
  // Replaces the phone from `SetUp`. The Mac model and product version must win over `machine` and
  // `systemVersion`: 14.1, not 17.2.
  VeskPlatform::Device::setOverride(mac);
  EXPECT_EQ(makeUserAgent("g-1"),
            "vesk-sdk-ios/2.6.18 (g-1) app/com.example.game/1.4.0 (Development) os/macos/14.1 "
            "(Mac14,2)");
}
