#include <gtest/gtest.h>

#include "NetWorking/API/APIGetConfig.h"
#include "NetWorking/API/GetConfigResponse.h"
#include "server/RemoteConfigTestSupport.h"

using namespace VeskAPI;
using nlohmann::json;

TEST(GetConfigResponseTest, DecodesTextsAndTreatsNullAndMissingAsAbsent) {
  json body = VeskTesting::configReplyBody();
  body["result"]["channelConfig"]["enable_bind_phone"] = nullptr;
  body["result"]["appConfig"]["unknown_member"] = 5;  // other members are ignored
  body["extra"] = {1, 2};

  auto decoded = GetConfigResponse::decode(body);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->code, "0");
  EXPECT_EQ(decoded->reason, "");
  ASSERT_TRUE(decoded->result);
  const auto& channel = decoded->result->channelConfig;
  EXPECT_EQ(channel.passportUrl, "https://passport.example.com");
  EXPECT_EQ(channel.passportAppId, "pp-1001");
  EXPECT_EQ(channel.passportAppKey, "ppkey-SECRET-1001");
  EXPECT_EQ(channel.switchAccountDisplayTime, "3");
  EXPECT_FALSE(channel.enableBindPhone);
  EXPECT_FALSE(channel.logCollectEnabled);
  EXPECT_EQ(decoded->result->appConfig.bdaSignalEnabled, "false");
  EXPECT_EQ(decoded->result->appConfig.sentryDsn, "https://dsn.example.com/1");
  // The caching facts come from the HTTP reply, never from the body.
  EXPECT_FALSE(decoded->lastModified);
  EXPECT_FALSE(decoded->cacheControl);
  EXPECT_FALSE(decoded->statusCode);

  auto bare = GetConfigResponse::decode({{"code", "0"}});
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->result);
  EXPECT_FALSE(bare->reason);
}

TEST(GetConfigResponseTest, RejectsBodiesOfTheWrongShape) {
  auto withChannel = [](const char* key, json value) {
    json body = VeskTesting::configReplyBody();
    body["result"]["channelConfig"][key] = std::move(value);
    return body;
  };
  auto withApp = [](const char* key, json value) {
    json body = VeskTesting::configReplyBody();
    body["result"]["appConfig"][key] = std::move(value);
    return body;
  };
  json noAppConfig = VeskTesting::configReplyBody();
  noAppConfig["result"].erase("appConfig");
  json channelArray = VeskTesting::configReplyBody();
  channelArray["result"]["channelConfig"] = json::array();

  const std::vector<std::pair<const char*, json>> cases = {
      {"number where a text belongs", withChannel("toast_duration_seconds", 3)},
      {"boolean switch", withChannel("enable_bind_phone", true)},
      {"object value", withApp("sentry_dsn", json::object())},
      {"array value", withApp("bda_enabled", json::array({"true"}))},
      {"numeric code", {{"code", 0}}},
      {"result without appConfig", noAppConfig},
      {"channelConfig not an object", channelArray},
      {"result not an object", {{"code", "0"}, {"result", "x"}}},
      {"top level array", json::array()},
      {"top level text", "0"},
  };
  for (const auto& [name, body] : cases) {
    std::string why;
    EXPECT_FALSE(GetConfigResponse::decode(body, &why)) << name;
    EXPECT_FALSE(why.empty()) << name;
  }
}

TEST(GetConfigResponseTest, SuccessAndErrorCodes) {
  struct Case {
    std::optional<std::string> code;
    std::optional<int> status;
    bool succeeded;
    GetConfigResponse::ErrorCode errorCode;
  };
  using E = GetConfigResponse::ErrorCode;
  const Case cases[] = {
      {"0", 200, true, E::unknownError},           {std::nullopt, 304, true, E::unknownError},
      {"-251", 200, false, E::invalidParamError},  {"-252", 200, false, E::internalError},
      {"-253", 200, false, E::basisDataError},     {"-1", 200, false, E::signatureError},
      {"7", 200, false, E::unknownError},          {"unknownError", 200, false, E::unknownError},
      {std::nullopt, 200, false, E::unknownError}, {"00", 200, false, E::unknownError},
  };
  for (const auto& c : cases) {
    GetConfigResponse response;
    response.code = c.code;
    response.statusCode = c.status;
    EXPECT_EQ(response.succeeded(), c.succeeded) << c.code.value_or("<none>");
    EXPECT_EQ(response.errorCode(), c.errorCode) << c.code.value_or("<none>");
  }
  GetConfigResponse notModified("", "no-cache", 304);
  EXPECT_TRUE(notModified.succeeded());
  EXPECT_TRUE(notModified.configNotChanged());
  EXPECT_FALSE(notModified.code || notModified.reason || notModified.result);
}

TEST(GetConfigResponseTest, MaskedReplyHidesThePassportKeyAtAnyDepth) {
  json body = VeskTesting::configReplyBody();
  body["passport_app_key"] = "top-level-secret";
  body["list"] = json::array({{{"passport_app_key", "in-array-secret"}}});
  const std::string masked = API::maskedConfigReply(body).dump();
  for (const char* secret : {"ppkey-SECRET-1001", "top-level-secret", "in-array-secret"}) {
    EXPECT_EQ(masked.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(masked.find("https://passport.example.com"), std::string::npos);
}
