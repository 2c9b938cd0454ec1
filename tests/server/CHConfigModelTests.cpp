/*
 * Checks that a configuration record survives the trip from JSON into CHConfigModel and back, and
 * where reading it is lenient or strict. The tests start from a fresh sampleObject, alter it where
 * needed and hand it to fromJSON, whose empty result means that the whole record was refused.
 * Accepted records go back through toJSON, so a member lost or changed on either side shows as a
 * difference between two objects.
 */
#include <gtest/gtest.h>

#include "China/CHConfigModel.h"

using namespace VeskAPI;
using nlohmann::json;

namespace {

// A cache file's object with every required member and distinct values.
json sampleObject() {
  // Each element is a pair that begins with a string, which makes the JSON library build an object
  // here and not an array.
  return {
      {"veskAppId", "1001"},
      {"veskPlanId", "7"},
      {"veskSecretKey", "appkey-1001"},
      {"clientVersion", "1.4.0"},
      {"cacheExpiredTime", 1700000000123},
      {"passportUrl", "https://passport.example.com"},
      {"passportAppId", "p-app"},
      {"passportAppKey", "p-key"},
      {"switchAccountDisplayTime", 3},
      {"enableBindPhone", true},
      {"enableEmailRegister", false},
      {"enableOneClickLogin", true},
      {"enableAppleLogin", false},
      {"enableFastLogin", true},
      {"enableAgreementAlert", false},
      {"enableDebugMode", true},
      {"privacyPolicy", "https://example.com/privacy"},
      {"serviceAgreement", "https://example.com/terms"},
      {"deviceOrientation", "2"},
      {"shanyanAppId", "sy-1"},
      {"sentryEnabled", true},
      {"sentryDsn", "https://dsn@example.com/1"},
      {"sentryDebugMode", false},
      {"sentryAppHangTimeoutSeconds", 5},
      {"sentryOomTrackingEnabled", true},
      {"sentryAppHangTrackingEnabled", false},
      {"sentryAutoPerformanceTrackingEnabled", true},
      {"douyinUopEnabled", false},
      {"douyinUopAppId", "dy-1"},
      {"douyinUopAppName", "Game"},
      {"reyunAppKey", "ry-key"},
      {"reyunChannelId", "ry-ch"},
      {"reyunPaySuccessReport", true},
      {"thinkingGameAppId", "td-game"},
      {"thinkingSdkAppId", "td-sdk"},
      {"thinkingServerUrl", "https://td.example.com"},
      {"toastEnabled", true},
      {"toastDurationSeconds", 2},
      {"logCollectEnabled", false},
      {"logFileEnabled", true},
      {"storeKit2Enabled", false},
      {"bdaSignalEnabled", true},
      {"solarEngineAppKey", "se-key"},
      {"solarEngineEnabled", true},
      {"solarEnginePaySuccessReport", false},
  };
}

}  // namespace

TEST(CHConfigModel, RoundTripsThroughJson) {
  json object = sampleObject();
  // Guards the sample itself: a dropped or repeated key would shrink it and weaken the checks
  // below.
  ASSERT_EQ(object.size(), 45u);
  auto model = CHConfigModel::fromJSON(object);
  ASSERT_TRUE(model.has_value());
  EXPECT_EQ(model->veskAppId, "1001");
  // This value does not fit in 32 bits, so a narrower field or conversion would change it.
  EXPECT_EQ(model->cacheExpiredTime, 1700000000123);
  EXPECT_EQ(model->switchAccountDisplayTime, 3);
  EXPECT_TRUE(model->enableBindPhone);
  EXPECT_FALSE(model->enableAppleLogin);
  EXPECT_EQ(model->solarEngineAppKey, "se-key");
  EXPECT_FALSE(model->cacheControl.has_value());
  EXPECT_FALSE(model->lastModified.has_value());
  // Comparing whole objects also covers the members that are not checked one by one above.
  EXPECT_EQ(model->toJSON(), object) << "absent optionals are left out";

  model->cacheControl = "max-age=600";
  // An empty text still counts as present, so both optionals are written and the size goes from 45
  // to 47.
  model->lastModified = "";
  json withCache = model->toJSON();
  EXPECT_EQ(withCache.size(), 47u);
  EXPECT_EQ(withCache["lastModified"], "");
  auto again = CHConfigModel::fromJSON(withCache);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->cacheControl, "max-age=600");
  EXPECT_EQ(again->lastModified, "");
  EXPECT_EQ(again->toJSON(), withCache);
}

TEST(CHConfigModel, LenientOnlyWhereAllowed) {
  json extra = sampleObject();
  // An unknown member is ignored on reading and is gone after toJSON, so it does not survive a
  // rewrite.
  extra["someNewSwitch"] = {1, 2};
  // Null in an optional member reads as absent; the same null in veskAppId refuses the record in
  // the next test.
  extra["lastModified"] = nullptr;
  extra["cacheControl"] = "no-cache";
  auto model = CHConfigModel::fromJSON(extra);
  ASSERT_TRUE(model.has_value());
  EXPECT_FALSE(model->lastModified.has_value());
  EXPECT_EQ(model->cacheControl, "no-cache");
  EXPECT_FALSE(model->toJSON().contains("someNewSwitch"));
}

TEST(CHConfigModel, StrictTypesRejectTheWholeRecord) {
  struct Case {
    const char* key;
    json value;  // null with erase = true removes the member
    bool erase;
  } cases[] = {
      {"veskAppId", nullptr, true},
      {"veskAppId", nullptr, false},
      {"toastEnabled", 1, false},
      {"toastEnabled", "true", false},
      {"switchAccountDisplayTime", 2.5, false},
      {"switchAccountDisplayTime", 3.0, false},
      {"switchAccountDisplayTime", "3", false},
      {"cacheExpiredTime", json(18446744073709551615ull), false},
      {"passportUrl", 42, false},
      {"cacheControl", 600, false},
      {"solarEnginePaySuccessReport", nullptr, true},
  };
  // Numbers are not converted: 3.0 is refused although it is whole, because the library keeps it
  // as a floating-point value, and 18446744073709551615 is beyond a signed 64-bit integer. Being
  // optional does not excuse a wrong type either, as cacheControl with 600 shows.
  for (const auto& c : cases) {
    // A fresh sample per case leaves one flaw in the record, so that flaw must be the cause of the
    // refusal.
    json object = sampleObject();
    if (c.erase) {
      object.erase(c.key);
    } else {
      object[c.key] = c.value;
    }
    EXPECT_FALSE(CHConfigModel::fromJSON(object).has_value()) << c.key << " = " << c.value.dump();
  }
  // A valid record wrapped in an array is refused too.
  EXPECT_FALSE(CHConfigModel::fromJSON(json::array({sampleObject()})).has_value());
}
