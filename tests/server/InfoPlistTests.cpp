/*
 * Writes small sets of app settings and reads them back through InfoPlist, checking fallbacks, the
 * form of the server address and which missing key validate() reports. Each writeInfo replaces the
 * earlier settings, so a test can go through several in turn.
 */
#include <gtest/gtest.h>

#include "Support/InfoPlist.h"
#include "support/TestApp.h"

using namespace VeskAPI;

class InfoPlistTest : public VeskTesting::AppTest {};

TEST_F(InfoPlistTest, ReadsTextsWithFallbacks) {
  app.writeInfo({{"DaduDIDPlanId", 7}, {"DaduDIDRegion", "Domestic"}});
  EXPECT_EQ(InfoPlist::planId(), "");  // a number is not a text
  EXPECT_EQ(InfoPlist::region(), "Domestic");
  EXPECT_EQ(InfoPlist::appVersion(), "Unknown");
  EXPECT_EQ(InfoPlist::bundleIdentifier(), "Unknown");
  // With no address set, the built-in one is used, and it gets the closing slash too.
  EXPECT_EQ(InfoPlist::serverUrl(), std::string(InfoPlist::defaultServerUrl) + "/");
  app.writeInfo(nlohmann::json::object());
  EXPECT_EQ(InfoPlist::region(), "domestic");
}

TEST_F(InfoPlistTest, ServerAddressEndsInExactlyOneSlash) {
  for (const char* setting : {"https://cfg.example.com", "https://cfg.example.com/"}) {
    app.writeInfo({{"DaduDIDServerUrl", setting}});
    EXPECT_EQ(InfoPlist::serverUrl(), "https://cfg.example.com/") << setting;
  }
}

// Keys are checked in the order app id, app key, plan id, and the first empty one is named. A
// number counts as empty, so plan id 3 fails where "3" passes, but a single blank is accepted.
TEST_F(InfoPlistTest, ValidateNamesTheFirstEmptyRequiredKey) {
  struct Case {
    nlohmann::json info;
    const char* failingKey;
  } cases[] = {
      {nlohmann::json::object(), "DaduDIDAppId"},
      {{{"DaduDIDAppId", "1"}}, "DaduDIDAppKey"},
      {{{"DaduDIDAppId", "1"}, {"DaduDIDAppKey", "k"}, {"DaduDIDPlanId", 3}}, "DaduDIDPlanId"},
      {{{"DaduDIDAppId", "1"}, {"DaduDIDAppKey", ""}, {"DaduDIDPlanId", "3"}}, "DaduDIDAppKey"},
      {{{"DaduDIDAppId", " "}, {"DaduDIDAppKey", "k"}, {"DaduDIDPlanId", "3"}}, nullptr},
  };
  for (const auto& c : cases) {
    app.writeInfo(c.info);
    if (!c.failingKey) {
      EXPECT_NO_THROW(InfoPlist::validate());
      continue;
    }
    try {
      InfoPlist::validate();
      // Reached only when validate() returns without throwing.
      ADD_FAILURE() << "no error for " << c.info.dump();
    } catch (const InfoPlist::PlistError& e) {
      EXPECT_EQ(e.plistKey(), c.failingKey);
      EXPECT_EQ(std::string(e.what()),
                std::string("Please set ") + c.failingKey + " in info.plst.");
    }
  }
}
