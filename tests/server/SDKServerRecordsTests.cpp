/*
 * Feeds literal JSON replies to the `fromJSON` of five response records and checks which ones
 * decode and what the decoded record holds. Most tests are tables of `DecodeCase` entries that
 * `runDecodeCases` parses, decodes and hands to a per-case check. A reply whose shape is wrong
 * must give no record, while a well-formed reply that carries an error code must give a record
 * whose `succeeded()` is false. One test builds its replies by size to probe the limit on text
 * nested inside a reply. The last test goes the other way and pins the keys that request records
 * write.
 */
#include <cstddef>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "VeskAPI/CancelOrderRequest.h"
#include "VeskAPI/CancelOrderResponse.h"
#include "VeskAPI/CreateOrderRequest.h"
#include "VeskAPI/CreateOrderResponse.h"
#include "VeskAPI/GetParameterGroupRequest.h"
#include "VeskAPI/GetParameterGroupResponse.h"
#include "VeskAPI/VerifyOrderRequest.h"
#include "VeskAPI/VerifyOrderResponse.h"
#include "VeskAPI/VerifySessionRequest.h"
#include "VeskAPI/VerifySessionResponse.h"
#include "platform/network/HTTPRequest.h"
#include "platform/network/JSONReply.h"

using namespace VeskAPI;
using nlohmann::json;

namespace {

// One reply text and what decoding must make of it: nothing, or a record that `check` accepts.
template <class Record>
struct DecodeCase {
  // `check` may be left out; the stored function is then empty, and `runDecodeCases` tests for
  // that before calling it.
  DecodeCase(const char* reply, bool decodes, std::function<void(const Record&)> check = nullptr)
      : reply(reply), decodes(decodes), check(std::move(check)) {}
  // Kept as a bare pointer, so the text must outlive the case; the tables here pass string
  // literals.
  const char* reply;
  bool decodes;
  std::function<void(const Record&)> check;
};

// `Record` has to be named at the call, as in `runDecodeCases<CancelOrderResponse>({...})`,
// because it can't be deduced from a braced list.
template <class Record>
void runDecodeCases(const std::vector<DecodeCase<Record>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // `json::parse` throws on malformed text, so each table entry must be valid JSON; the cases
    // vary the shape of the record, not the syntax.
    auto record = Record::fromJSON(json::parse(c.reply));
    // A fatal failure here returns from this function, so the rest of the table is skipped, but
    // the calling test goes on with whatever follows its table.
    ASSERT_EQ(record.has_value(), c.decodes);
    if (record && c.check) c.check(*record);
  }
}

}  // namespace

TEST(SDKServerRecordsTest, TopLevelsThatAreNotObjectsDecodeToNothing) {
  // One sample of each JSON kind other than an object. The second is the JSON string "0", which
  // must not be mistaken for a bare success code.
  for (const char* text : {"[]", "\"0\"", "0", "true", "null"}) {
    SCOPED_TRACE(text);
    auto value = json::parse(text);
    EXPECT_FALSE(VerifySessionResponse::fromJSON(value));
    EXPECT_FALSE(CreateOrderResponse::fromJSON(value));
    EXPECT_FALSE(CancelOrderResponse::fromJSON(value));
    EXPECT_FALSE(VerifyOrderResponse::fromJSON(value));
    EXPECT_FALSE(GetParameterGroupResponse::fromJSON(value));
  }
}

// `code` and `reason` must both be texts, and `result` may be absent or null. Once `result` is an
// object it is decoded strictly: a missing `certification` or `cpUid`, or a `verifyTimestamp` that
// is a text or 1.5, rejects the whole reply instead of just dropping `result`.
TEST(SDKServerRecordsTest, VerifySessionReplies) {
  // `extra` is a key the record does not know; decoding must ignore it.
  const char* full = R"({"code":"0","reason":"ok","extra":1,"result":{
      "accesstoken":{"uid":"u1","verifySign":"s1","verifyTimestamp":1700000000},
      "certification":"1","userinfo":{"uid":"u1","cpUid":"cp9"}}})";
  runDecodeCases<VerifySessionResponse>({
      {full, true,
       [](const VerifySessionResponse& r) {
         EXPECT_TRUE(r.succeeded());
         // An ASSERT inside a check leaves only that lambda, which is enough to keep the
         // dereferences below from running on an absent result.
         ASSERT_TRUE(r.result);
         EXPECT_EQ(r.result->accessToken.uid, "u1");
         EXPECT_EQ(r.result->accessToken.verifySign, "s1");
         EXPECT_EQ(r.result->accessToken.verifyTimestamp, 1700000000);
         EXPECT_EQ(r.result->certification, "1");
         EXPECT_EQ(r.result->userInfo.cpUid, "cp9");
       }},
      {R"({"code":"0","reason":""})", true,
       [](const VerifySessionResponse& r) { EXPECT_FALSE(r.result); }},
      {R"({"code":"-1","reason":"bad","result":null})", true,
       [](const VerifySessionResponse& r) {
         // A reply with code "-1" still decodes: failure is reported through `succeeded()`, so the
         // caller can read `reason`.
         EXPECT_FALSE(r.succeeded());
         EXPECT_EQ(r.reason, "bad");
         EXPECT_FALSE(r.result);
       }},
      {R"({"code":0,"reason":""})", false},
      {R"({"code":"0"})", false},
      {R"({"reason":"x"})", false},
      {R"({"code":"0","reason":"","result":"x"})", false},
      {R"({"code":"0","reason":"","result":{"accesstoken":{"uid":"u","verifySign":"s",
          "verifyTimestamp":"1700000000"},"certification":"1","userinfo":{"uid":"u","cpUid":"c"}}})",
       false},
      {R"({"code":"0","reason":"","result":{"accesstoken":{"uid":"u","verifySign":"s",
          "verifyTimestamp":1},"userinfo":{"uid":"u","cpUid":"c"}}})",
       false},
      {R"({"code":"0","reason":"","result":{"accesstoken":{"uid":"u","verifySign":"s",
          "verifyTimestamp":1},"certification":"1","userinfo":{"uid":"u"}}})",
       false},
      {R"({"code":"0","reason":"","result":{"accesstoken":{"uid":"u","verifySign":"s",
          "verifyTimestamp":1.5},"certification":"1","userinfo":{"uid":"u","cpUid":"c"}}})",
       false},
  });
  // The mirror encoding writes the same keys back.
  auto record = VerifySessionResponse::fromJSON(json::parse(full));
  ASSERT_TRUE(record);
  json back = json::parse(full);
  // The record does not hold unknown keys, so `extra` has to go before the comparison or the round
  // trip could not match.
  back.erase("extra");
  EXPECT_EQ(record->toJSON(), back);
}

// Inside `data`, `douyinUopTrack` is the strict member: if it is missing or is the text "true",
// the whole reply is rejected. `customInfo` is a text that itself contains JSON and is decoded a
// second time. An unreadable text gives no custom info, but a `customInfo` that is an object or a
// number rejects the reply.
TEST(SDKServerRecordsTest, CreateOrderReplies) {
  runDecodeCases<CreateOrderResponse>({
      {R"({"code":"0","msg":"","data":{"tradeNo":"T1","douyinUopTrack":false}})", true,
       [](const CreateOrderResponse& r) {
         EXPECT_TRUE(r.succeeded());
         ASSERT_TRUE(r.data);
         EXPECT_EQ(r.data->tradeNo, "T1");
         EXPECT_FALSE(r.data->customInfo);
         EXPECT_FALSE(r.data->appAccountToken);
         EXPECT_FALSE(r.data->douyinUopTrack);
       }},
      {R"({"code":"0","msg":"","data":{"tradeNo":"T1","douyinUopTrack":true,
          "appAccountToken":"aat","customInfo":"{\"disableNonChnRegionPayment\":false}"}})",
       true,
       [](const CreateOrderResponse& r) {
         // The raw literal keeps the backslashes, so the outer parse yields the text
         // {"disableNonChnRegionPayment":false}, which is then parsed on its own.
         ASSERT_TRUE(r.data && r.data->customInfo);
         EXPECT_EQ(r.data->customInfo->disableNonChnRegionPayment, false);
         EXPECT_EQ(r.data->appAccountToken, "aat");
         EXPECT_TRUE(r.data->douyinUopTrack);
       }},
      // customInfo texts that hold no usable object give no custom info, and the reply stands.
      {R"({"code":"0","msg":"","data":{"douyinUopTrack":true,"customInfo":"not json"}})", true,
       [](const CreateOrderResponse& r) { EXPECT_FALSE(r.data->customInfo); }},
      {R"({"code":"0","msg":"","data":{"douyinUopTrack":true,"customInfo":"[1]"}})", true,
       [](const CreateOrderResponse& r) { EXPECT_FALSE(r.data->customInfo); }},
      {R"({"code":"0","msg":"","data":{"douyinUopTrack":true,
          "customInfo":"{\"disableNonChnRegionPayment\":\"yes\"}"}})",
       true, [](const CreateOrderResponse& r) { EXPECT_FALSE(r.data->customInfo); }},
      {R"({"code":"0","msg":"","data":{"douyinUopTrack":true,"customInfo":"{}"}})", true,
       [](const CreateOrderResponse& r) {
         // An empty object is still a usable one: custom info is present and only the switch is
         // unset, unlike "[1]" above, which gives no custom info at all.
         ASSERT_TRUE(r.data->customInfo);
         EXPECT_FALSE(r.data->customInfo->disableNonChnRegionPayment);
       }},
      // Members of another kind read as absent where the record tolerates it.
      {R"({"code":"0","msg":"","data":{"tradeNo":123,"appAccountToken":{},"douyinUopTrack":true,
          "customInfo":null}})",
       true,
       [](const CreateOrderResponse& r) {
         // The number 123 and the object {} stand where texts belong; both members read as absent
         // and the record survives.
         EXPECT_FALSE(r.data->tradeNo);
         EXPECT_FALSE(r.data->appAccountToken);
       }},
      {R"({"code":"00","msg":"m","data":null})", true,
       [](const CreateOrderResponse& r) {
         // The code is compared as text, not as a number, so "00" is not success.
         EXPECT_FALSE(r.succeeded());
         EXPECT_FALSE(r.data);
       }},
      {R"({"code":"0","msg":"","data":{"tradeNo":"T1"}})", false},
      {R"({"code":"0","msg":"","data":{"douyinUopTrack":"true"}})", false},
      {R"({"code":"0","msg":"","data":{"douyinUopTrack":true,"customInfo":{}}})", false},
      {R"({"code":"0","msg":"","data":{"douyinUopTrack":true,"customInfo":1}})", false},
      {R"({"code":"0","msg":"","data":[]})", false},
      {R"({"code":0,"msg":""})", false},
      {R"({"code":"0"})", false},
  });
}

// A customInfo text that turns the switch on and pads it with zeros up to `values` values in
// all: the object, its two members and the zeros of the padding.
std::string customInfoOf(std::size_t values) {
  std::string text = R"({"disableNonChnRegionPayment":true,"padding":[)";
  // `values` must be at least 3, since the subtraction is unsigned and would wrap below that. For
  // 5 values two zeros remain: the loop adds "0," and then "0", giving "padding":[0,0] with no
  // trailing comma.
  for (std::size_t zeros = values - 3; zeros > 0; --zeros) text += zeros > 1 ? "0," : "0";
  return text + "]}";
}

// The nested text must obey the same limit on the number of values as a reply does, although to
// the outer parser it is a single string.
TEST(SDKServerRecordsTest, ACustomInfoTextHoldsAtMostAsManyValuesAsAReply) {
  using VeskPlatform::kMaxReplyValues;
  // The first two cases sit on either side of the limit. The last is sized by bytes: a zero and
  // its comma take two bytes, so half the body limit, less 256 bytes kept for the surrounding
  // text, gives about as many values as one body can carry.
  const struct {
    const char* what;
    std::size_t values;
    bool read;
  } cases[] = {
      {"as many values as a reply may hold", kMaxReplyValues, true},
      {"one value more", kMaxReplyValues + 1, false},
      {"as many as fit in the bytes of a reply", (VeskPlatform::kDefaultMaxBodyBytes - 256) / 2,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A braced list of pairs that each start with a text becomes a JSON object. `customInfo` goes
    // in as a string, so `dump` escapes its quotes.
    const json reply = {{"code", "0"},
                        {"msg", ""},
                        {"data", {{"douyinUopTrack", true}, {"customInfo", customInfoOf(c.values)}}}};
    const std::string body = reply.dump();
    // Keeps the body within the byte limit, so that a rejected text is rejected for its number of
    // values and not for the size of the reply.
    ASSERT_LE(body.size(), VeskPlatform::kDefaultMaxBodyBytes);
    // The reply itself is six values, far inside its bounds.
    const auto parsed = VeskPlatform::parseJSONReply(body);
    // The six values are the root, `code`, `msg`, `data` and the two members of `data`; the
    // padding zeros are characters of one string here and do not count.
    ASSERT_FALSE(parsed.is_discarded());
    // A text over the bounds is one that does not read: no custom info, and the reply stands.
    const auto record = CreateOrderResponse::fromJSON(parsed);
    ASSERT_TRUE(record && record->data);
    EXPECT_TRUE(record->data->douyinUopTrack);
    ASSERT_EQ(record->data->customInfo.has_value(), c.read);
    if (c.read) {
      EXPECT_EQ(record->data->customInfo->disableNonChnRegionPayment, true);
    }
  }
}

// `tradeNo` is stricter here than in `CreateOrderResponse`: it may be missing, but the number 5
// rejects the whole reply instead of reading as absent.
TEST(SDKServerRecordsTest, VerifyOrderReplies) {
  runDecodeCases<VerifyOrderResponse>({
      {R"({"code":"0","msg":"ok","data":{"tradeNo":"T9","other":1}})", true,
       [](const VerifyOrderResponse& r) {
         EXPECT_TRUE(r.succeeded());
         EXPECT_EQ(r.msg, "ok");
         ASSERT_TRUE(r.data);
         EXPECT_EQ(r.data->tradeNo, "T9");
       }},
      {R"({"code":"0","msg":"","data":null})", true,
       [](const VerifyOrderResponse& r) { EXPECT_FALSE(r.data); }},
      {R"({"code":" 0","msg":""})", true,
       [](const VerifyOrderResponse& r) {
         // The code is not trimmed, so " 0" with its leading space is not success.
         EXPECT_FALSE(r.succeeded());
         EXPECT_FALSE(r.data);
       }},
      {R"({"code":"0","msg":"","data":{}})", true,
       [](const VerifyOrderResponse& r) {
         // An empty `data` object is kept as present but without a trade number, which differs
         // from the null `data` above.
         ASSERT_TRUE(r.data);
         EXPECT_FALSE(r.data->tradeNo);
       }},
      {R"({"code":"0","msg":"","data":{"tradeNo":5}})", false},
      {R"({"code":"0","msg":"","data":"x"})", false},
      {R"({"code":0,"msg":""})", false},
      {R"({"code":"0","msg":null})", false},
  });
}

// This reply has just two members that matter, and both must be texts; the unknown `x` is ignored.
TEST(SDKServerRecordsTest, CancelOrderReplies) {
  runDecodeCases<CancelOrderResponse>({
      {R"({"code":"0","msg":"done","x":[]})", true,
       [](const CancelOrderResponse& r) {
         EXPECT_TRUE(r.succeeded());
         EXPECT_EQ(r.msg, "done");
       }},
      {R"({"code":"0"})", false},
      {R"({"code":0,"msg":""})", false},
  });
}

// `result` and an object under `sentry_config` are required, while `douyin_uop_config` is
// optional. The two switches accept different values: the first is on for the text "1", the second
// for the boolean true.
TEST(SDKServerRecordsTest, ParameterGroupRepliesAndTheirTwoSwitches) {
  runDecodeCases<GetParameterGroupResponse>({
      {R"({"code":"0","reason":"","result":{"sentry_config":{"enable":"1"}}})", true,
       [](const GetParameterGroupResponse& r) {
         EXPECT_TRUE(r.succeeded());
         EXPECT_TRUE(r.result.sentryEnabled());
         EXPECT_FALSE(r.result.douyinUOPConfig);
         EXPECT_FALSE(r.result.douyinUOPEnabled());
       }},
      {R"({"code":"0","reason":"","result":{"sentry_config":{"enable":true},
          "douyin_uop_config":{"enable":true,"n":null}}})",
       true,
       [](const GetParameterGroupResponse& r) {
         // The boolean true does not turn this switch on, though it does turn on the other one
         // below.
         EXPECT_FALSE(r.result.sentryEnabled());
         ASSERT_TRUE(r.result.douyinUOPConfig);
         // The null member `n` is dropped while decoding, so the stored object holds `enable`
         // alone.
         EXPECT_EQ(*r.result.douyinUOPConfig, json({{"enable", true}}));
         EXPECT_TRUE(r.result.douyinUOPEnabled());
       }},
      // A malformed union-platform member only drops that member.
      {R"({"code":"0","reason":"","result":{"sentry_config":{},"douyin_uop_config":"x"}})", true,
       [](const GetParameterGroupResponse& r) {
         EXPECT_FALSE(r.result.sentryEnabled());
         EXPECT_FALSE(r.result.douyinUOPConfig);
       }},
      {R"({"code":"0","reason":"","result":{"sentry_config":{"enable":1},
          "douyin_uop_config":{"enable":"1"}}})",
       true,
       [](const GetParameterGroupResponse& r) {
         // Neither the number 1 for the first switch nor the text "1" for the second counts as on.
         EXPECT_FALSE(r.result.sentryEnabled());
         EXPECT_FALSE(r.result.douyinUOPEnabled());
       }},
      {R"({"code":"0","reason":"","result":{"douyin_uop_config":{"enable":true}}})", false},
      {R"({"code":"0","reason":"","result":{"sentry_config":"1"}})", false},
      {R"({"code":"0","reason":"","result":{"sentry_config":null}})", false},
      {R"({"code":"0","reason":""})", false},
      {R"({"code":"0","result":{"sentry_config":{}}})", false},
  });
}

TEST(SDKServerRecordsTest, RequestsWriteTheirWireKeys) {
  CreateOrderRequest create;
  create.timestamp = "1700000000";
  create.totalAmount = 600;
  create.productName = "Gems";
  json createForm = create.toJSON();
  // Just three fields were set, yet the form has 31 keys, so unset ones are written too. The size
  // is taken before the lookups below because `operator[]` on a non-const json inserts a null for
  // a missing key.
  EXPECT_EQ(createForm.size(), 31u);
  EXPECT_EQ(createForm["ts"], "1700000000");
  EXPECT_FALSE(createForm.contains("timestamp"));
  EXPECT_EQ(createForm["totalAmount"], 600);
  // Checked separately because json equality treats 600 and 600.0 as equal.
  EXPECT_TRUE(createForm["totalAmount"].is_number_integer());
  EXPECT_EQ(createForm["gameCallbackUrl"], "");  // empty texts are written, not left out
  EXPECT_EQ(create.toMap(), createForm);

  CancelOrderRequest cancel;
  cancel.channelName = "abc";
  json cancelForm = cancel.toJSON();
  EXPECT_EQ(cancelForm.size(), 6u);
  // The field `channelName` travels under the key `channelId`.
  EXPECT_EQ(cancelForm["channelId"], "abc");
  EXPECT_FALSE(cancelForm.contains("channelName"));

  VerifyOrderRequest verify;
  verify.qjAppId = "1001";
  json verifyForm = verify.toJSON();
  EXPECT_EQ(verifyForm.size(), 18u);
  EXPECT_EQ(verifyForm["qjAppId"], "1001");
  // A missing key would come back from `operator[]` as null, which is not equal to "", so this
  // also proves that the keys are written.
  for (const char* key : {"zoneId", "serverId", "roleId", "productId", "roleName"})
    EXPECT_EQ(verifyForm[key], "") << key;

  VerifySessionRequest session;
  json sessionForm = session.toJSON();
  EXPECT_EQ(sessionForm.size(), 16u);  // the three optional members are absent, not null
  for (const char* key : {"app_channel", "app_type", "sign"})
    EXPECT_FALSE(sessionForm.contains(key)) << key;
  session.appChannel = "ch";
  session.appType = "ch";
  // Set but empty still counts as present, so `sign` is written and the size grows by three, from
  // 16 to 19.
  session.sign = "";
  sessionForm = session.toJSON();
  EXPECT_EQ(sessionForm.size(), 19u);
  EXPECT_EQ(sessionForm["app_channel"], "ch");
  EXPECT_EQ(sessionForm["sign"], "");

  // The fields are filled by position, so their order in the struct matters; comparing the whole
  // object also catches any additional key.
  GetParameterGroupRequest group{"2.6.18", "iOS", "1001", "cp9"};
  EXPECT_EQ(group.toJSON(), json({{"sdk_version", "2.6.18"},
                                  {"client_plat", "iOS"},
                                  {"app_id", "1001"},
                                  {"cp_uid", "cp9"}}));
}
