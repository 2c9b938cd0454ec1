#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Logs/LogText.h"
#include "NetWorking/API/APIGetConfig.h"
#include "NetWorking/API/GetConfigResponse.h"
#include "VeskAPI/VeskLogger.h"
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

namespace {

// A reply's members as the log file writes them as a record's metadata: `,"key":"value"` each,
// the value text as the log gives it (nested values described, secrets masked), key and text
// escaped.
std::string membersAsTheLogFileWritesThem(const json& reply) {
  std::string out;
  const auto metadata = toMetadata(reply);
  if (!metadata) return out;
  for (const auto& [key, value] : *metadata) {
    std::string text;
    LogText::appendMetadataText(text, key, value);
    out += ',';
    LogText::appendJSONString(out, key);
    out += ':';
    LogText::appendJSONString(out, text);
  }
  return out;
}

}  // namespace

// A reply whose texts grow as the log file writes them: control characters, quotes and
// backslashes, escaped once in a member's text and twice in a text or name inside a nested value;
// values the log masks that are shorter than the mask; a number; a value nested deeper than the
// log describes. Every bound from the longest cut mark's size up, and the bound of a log line.
TEST(GetConfigResponseTest, TheLoggedReplyIsBoundAsTheLogFileWritesIt) {
  const std::string escapes = "\x01\"\\\n/é😀";
  std::string longText;
  for (int i = 0; i < 120; ++i) longText += escapes;
  json deep = "end";
  for (int i = 0; i < 40; ++i) deep = json::array({deep});
  json body = VeskTesting::configReplyBody();
  body["list"] = {escapes,
                  12345.5,
                  true,
                  nullptr,
                  {{"k\x01\"", escapes}, {"token", 1}, {"passport_app_key", "SECRET-2"}},
                  json::array(),
                  json::object(),
                  deep,
                  {{"a", escapes}, {"b", {escapes}}}};
  body["notice"] = longText;  // the rest of a log line's bound, and more
  body["sign"] = 1;
  // What the log writes of the whole reply: its own masks, and "[...]" where it stops describing.
  const std::string whole = membersAsTheLogFileWritesThem(body);
  ASSERT_EQ(whole.find("SECRET"), std::string::npos);

  std::vector<std::size_t> bounds{VeskPlatform::kLoggedReplyBytes, SIZE_MAX, whole.size(),
                                  whole.size() - 1};
  for (std::size_t bound = 18; bound < whole.size(); ++bound) bounds.push_back(bound);
  for (const std::size_t bound : bounds) {
    SCOPED_TRACE(std::to_string(bound) + " bytes of " + std::to_string(whole.size()));
    const json shown = bound == VeskPlatform::kLoggedReplyBytes
                           ? API::maskedConfigReply(body)
                           : API::maskedConfigReply(body, bound);
    EXPECT_EQ(shown.dump().find("SECRET"), std::string::npos);
    const std::string written = membersAsTheLogFileWritesThem(shown);
    if (whole.size() <= bound) {
      EXPECT_EQ(written, whole);
      continue;
    }
    ASSERT_LE(written.size(), bound);
    EXPECT_NE(written.find("…"), std::string::npos) << written;
    // Cut no earlier than it must be: the room kept for the longest mark (18 bytes), and a
    // piece that did not fit (here at most a masked member of a nested object).
    EXPECT_GT(written.size() + 40, bound) << written;
  }
}
