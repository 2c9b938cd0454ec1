/*
 * Pins down the JSON form of the Passport requests and replies without any network. Requests are
 * built through their constructors and the toJSON output is compared with a whole expected object;
 * replies go the other way, through fromJSON, which returns an empty optional when the JSON does
 * not fit. Most checks are tables of rows run by one loop, with the row's label or text streamed
 * into the failure message. The reply tables start from a small valid object and change one thing
 * per row, so a failing row points at a single member.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "NetWorking/API/Passport/PassportLoginRequests.h"
#include "VeskAPI/CodeMessageResponse.h"
#include "VeskAPI/CreateCaptchaResponse.h"
#include "VeskAPI/DeletionAccountUrlResponse.h"
#include "VeskAPI/PassportRequests.h"
#include "VeskAPI/PassportResponse.h"

using namespace VeskAPI;
using nlohmann::json;

// Whole objects are compared, so a member too many fails just as a missing one does. An absent
// optional argument leaves its key out, while an empty string is still a value and is written: the
// e-mail registration row passes "" last and expects "captchaId" to be there with "".
TEST(PassportRequests, WriteRequiredFieldsAlwaysAndOptionalOnesOnlyWhenPresent) {
  struct Case {
    const char* what;
    json written;
    json expected;
  };
  const std::vector<Case> cases = {
      {"login without captcha answer",
       AccountLoginRequest("13800138000", "digest", "cid").toJSON(),
       {{"passportId", "13800138000"}, {"password", "digest"}, {"captchaId", "cid"}}},
      {"login with captcha answer",
       AccountLoginRequest("13800138000", "digest", "cid", "ans").toJSON(),
       {{"passportId", "13800138000"},
        {"password", "digest"},
        {"captchaId", "cid"},
        {"captchaResult", "ans"}}},
      {"change password, phone only",
       ChangePasswordRequest("1234", "newdigest", "p-1", "13800138000").toJSON(),
       {{"captcha", "1234"},
        {"newPassword", "newdigest"},
        {"passportId", "p-1"},
        {"phone", "13800138000"}}},
      {"register with the required fields only",
       RegistAccountRequest("CN", "张三", "110101199003071234").toJSON(),
       {{"phoneCountryCode", "CN"}, {"realName", "张三"}, {"idCardNo", "110101199003071234"}}},
      {"registration code by e-mail, empty required field kept",
       RegistCaptchaRequest("a@b.cn", "a@b.cn", std::nullopt, std::nullopt, "").toJSON(),
       {{"passportId", "a@b.cn"}, {"email", "a@b.cn"}, {"captchaId", ""}}},
      {"verify code by phone",
       ValidateCaptchaRequest(std::nullopt, "13800138000", "5678").toJSON(),
       {{"phone", "13800138000"}, {"captcha", "5678"}}},
      {"forgot password with token only",
       ForgotPasswordRequest("p-1", "cid", std::nullopt, "tok").toJSON(),
       {{"passportId", "p-1"}, {"captchaId", "cid"}, {"token", "tok"}}},
      {"one-click login",
       OneClickLoginRequest("oct", "", 1700000000123).toJSON(),
       {{"oneClickToken", "oct"}, {"packageName", ""}, {"timestamp", 1700000000123}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.written, c.expected) << c.what;
    // No member is ever written as null.
    for (const auto& member : c.written.items()) EXPECT_FALSE(member.value().is_null()) << c.what;
  }
  // The table cannot settle this, because nlohmann::json compares 5 and 5.0 as equal; the stored
  // number type has to be asked for directly.
  EXPECT_TRUE(OneClickLoginRequest("t", "p", 5).toJSON()["timestamp"].is_number_integer());
}

TEST(PassportRequests, OneClickLoginReadsBackOnlyWithAnIntegerTimestamp) {
  // The unknown member "extra" must be ignored, not cause a rejection.
  auto good = OneClickLoginRequest::fromJSON(
      json::parse(R"({"oneClickToken":"t","packageName":"com.x","timestamp":42,"extra":1})"));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->oneClickToken, "t");
  EXPECT_EQ(good->packageName, "com.x");
  EXPECT_EQ(good->timestamp, 42);

  // Each text breaks one thing: timestamp missing, given as text, given with a fraction, a null
  // token, and an array at the top level. Nothing is converted, so "42" does not pass for 42.
  for (const char* text :
       {R"({"oneClickToken":"t","packageName":"com.x"})",
        R"({"oneClickToken":"t","packageName":"com.x","timestamp":"42"})",
        R"({"oneClickToken":"t","packageName":"com.x","timestamp":4.5})",
        R"({"oneClickToken":null,"packageName":"com.x","timestamp":42})", R"([1,2])"}) {
    EXPECT_FALSE(OneClickLoginRequest::fromJSON(json::parse(text))) << text;
  }
}

namespace {

// The smallest valid login reply, with one member replaced (or removed when `value` is
// discarded).
json loginReply(const std::string& key = "", const json& value = json::value_t::discarded) {
  json reply = {{"code", 1}, {"msg", ""}, {"hasBindedPhone", false}, {"forceBindPhone", false}};
  if (!key.empty()) {
    // Null is not a removal: it is stored as null below, so callers can test null and absent
    // separately.
    if (value.is_discarded()) {
      reply.erase(key);
    } else {
      // Also adds keys the base reply lacks, such as "token" or "accountType".
      reply[key] = value;
    }
  }
  return reply;
}

}  // namespace

TEST(PassportReplies, LoginReplyDecodesOnlyWithExactTypes) {
  auto minimal = PassportResponse::fromJSON(loginReply());
  ASSERT_TRUE(minimal);
  EXPECT_TRUE(minimal->succeeded());
  EXPECT_EQ(minimal->msg, "");
  // The operands are optionals, so this asks whether each is present; a needVerifyIdCard that was
  // present but false would fail here.
  EXPECT_FALSE(minimal->certification || minimal->fuzzyMobile || minimal->passportId ||
               minimal->uid || minimal->token || minimal->needVerifyIdCard || minimal->accountType);

  struct Case {
    const char* key;
    json value;
    bool decodes;
  };
  // Null is accepted for the optional members tried here, where it means absent, but not for the
  // required code. Types are not converted: 1 is not true, and neither "4" nor 4.0 is the integer
  // 4. An unknown member is ignored even when it holds an array. The largest unsigned value would
  // become -1 if it were simply cast to a signed integer, so it has to be refused before any cast.
  const std::vector<Case> cases = {
      {"needVerifyIdCard", nullptr, true},
      {"needVerifyIdCard", 1, false},
      {"needVerifyIdCard", true, true},
      {"accountType", "4", false},
      {"accountType", 4, true},
      {"accountType", 4.0, false},
      {"code", "1", false},
      {"code", nullptr, false},
      {"code", 18446744073709551615ull, false},  // does not fit a signed 64-bit integer
      {"msg", 0, false},
      {"forceBindPhone", json::value_t::discarded, false},
      {"hasBindedPhone", 0, false},
      {"token", 7, false},
      {"uid", nullptr, true},
      {"somethingNew", json::array(), true},
  };
  for (const auto& c : cases) {
    auto decoded = PassportResponse::fromJSON(loginReply(c.key, c.value));
    EXPECT_EQ(decoded.has_value(), c.decodes) << c.key << " = " << c.value.dump();
  }
  EXPECT_EQ(PassportResponse::fromJSON(loginReply("accountType", 4))->accountType, 4);
  // Presence is tested again: null must leave the optional empty, not holding false.
  EXPECT_FALSE(
      PassportResponse::fromJSON(loginReply("needVerifyIdCard", nullptr))->needVerifyIdCard);

  // Decoding and success are separate questions: these codes give a valid reply that reports
  // failure.
  for (int code : {0, 2, -1}) {
    auto reply = PassportResponse::fromJSON(loginReply("code", code));
    ASSERT_TRUE(reply) << code;
    EXPECT_FALSE(reply->succeeded()) << code;
  }
  // Well-formed JSON that is not an object must give an empty optional rather than an exception.
  for (const char* text : {"[]", "\"x\"", "1", "true", "null"}) {
    EXPECT_FALSE(PassportResponse::fromJSON(json::parse(text))) << text;
  }
}

TEST(PassportReplies, LoginReplyWritesBackWhatItRead) {
  json full = loginReply();
  // The false in needVerifyIdCard matters: a writer that looked at the value instead of its
  // presence would drop the member and break the comparison below.
  full.update({{"certification", "1"},
               {"fuzzyMobile", "138****8000"},
               {"passportId", "p-1"},
               {"uid", "u-1"},
               {"token", "tok"},
               {"needVerifyIdCard", false},
               {"accountType", 1}});
  auto reply = PassportResponse::fromJSON(full);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->toJSON(), full);
  // Absent optionals must stay absent when written; a null in their place would make the two
  // objects unequal.
  EXPECT_EQ(PassportResponse::fromJSON(loginReply())->toJSON(), loginReply());
}

TEST(PassportReplies, CaptchaReplyAndItsSettings) {
  const json base = {{"code", 1}, {"msg", "ok"}, {"captchaId", "cid"}};
  struct Case {
    const char* what;
    json extra;
    bool decodes;
  };
  // The settings are optional as a whole but strict once given: a missing aid_encrypted or
  // camel-case keys reject the entire reply instead of just dropping the settings.
  const std::vector<Case> cases = {
      {"no provider, no settings", json::object(), true},
      {"settings null", {{"captchaConfig", nullptr}}, true},
      {"settings without aid_encrypted", {{"captchaConfig", {{"captcha_app_id", "a"}}}}, false},
      {"settings not an object", {{"captchaConfig", "a"}}, false},
      {"settings in camel case",
       {{"captchaConfig", {{"captchaAppId", "a"}, {"aidEncrypted", "b"}}}},
       false},
      {"provider a number", {{"captchaProvider", 3}}, false},
  };
  for (const auto& c : cases) {
    json reply = base;
    reply.update(c.extra);
    auto decoded = CreateCaptchaResponse::fromJSON(reply);
    EXPECT_EQ(decoded.has_value(), c.decodes) << c.what;
    if (decoded) {
      // The rows that decode have captchaConfig either absent or null, and both must leave the
      // optional empty.
      EXPECT_FALSE(decoded->captchaConfig) << c.what;
    }
  }
  json noId = base;
  noId.erase("captchaId");
  EXPECT_FALSE(CreateCaptchaResponse::fromJSON(noId));

  json full = base;
  full.update({{"captchaProvider", "prov"},
               {"captchaConfig", {{"captcha_app_id", "app"}, {"aid_encrypted", "enc"}}}});
  // The keys are snake case in the JSON and camel case in the struct; toJSON has to go back to
  // snake case for the last comparison to hold.
  auto decoded = CreateCaptchaResponse::fromJSON(full);
  ASSERT_TRUE(decoded && decoded->captchaConfig);
  EXPECT_EQ(decoded->captchaConfig->captchaAppId, "app");
  EXPECT_EQ(decoded->captchaConfig->aidEncrypted, "enc");
  EXPECT_EQ(decoded->captchaConfig->toJSON(),
            json({{"captcha_app_id", "app"}, {"aid_encrypted", "enc"}}));
  EXPECT_EQ(decoded->toJSON(), full);
}

TEST(PassportReplies, DeletionAddressAndCodeMessageReplies) {
  auto deletion = DeletionAccountUrlResponse::fromJSON(
      json{{"code", 1}, {"msg", ""}, {"deletionAccountUrl", "https://p.test/del"}});
  ASSERT_TRUE(deletion);
  EXPECT_TRUE(deletion->succeeded());
  EXPECT_EQ(deletion->deletionAccountUrl, "https://p.test/del");
  // The address is required whatever the code says, so even a refusal that lacks it does not
  // decode.
  for (int code : {1, 0}) {
    EXPECT_FALSE(DeletionAccountUrlResponse::fromJSON(json{{"code", code}, {"msg", "no"}})) << code;
  }

  struct Case {
    const char* text;
    bool decodes;
    // Compared only for rows that decode; in the other rows it is a filler.
    bool succeeded;
  };
  const std::vector<Case> cases = {
      {R"({"code":1,"msg":""})", true, true},
      {R"({"code":0,"msg":"wrong code"})", true, false},
      {R"({"code":1,"msg":"ok","hasBindedPhone":true,"x":null})", true, true},
      {R"({"code":"1","msg":"ok"})", false, false},
      {R"({"code":1})", false, false},
      {R"({"code":1,"msg":null})", false, false},
      {R"([{"code":1,"msg":""}])", false, false},
  };
  for (const auto& c : cases) {
    auto reply = CodeMessageResponse::fromJSON(json::parse(c.text));
    EXPECT_EQ(reply.has_value(), c.decodes) << c.text;
    if (reply) {
      EXPECT_EQ(reply->succeeded(), c.succeeded) << c.text;
    }
  }
  CodeMessageResponse written;
  written.code = 2;
  written.msg = "m";
  EXPECT_EQ(written.toJSON(), json({{"code", 2}, {"msg", "m"}}));
  // A bare code-and-message reply is not any of the richer replies.
  const json bare = {{"code", 1}, {"msg", "ok"}};
  // Missing from it are, in order, forceBindPhone, captchaId and deletionAccountUrl.
  EXPECT_FALSE(PassportResponse::fromJSON(bare));
  EXPECT_FALSE(CreateCaptchaResponse::fromJSON(bare));
  EXPECT_FALSE(DeletionAccountUrlResponse::fromJSON(bare));
}
