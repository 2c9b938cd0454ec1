/*
 * Pins down the exact text of the result JSON that the Util builders return, and the code that is
 * read back out of such text. The builders are compared as whole strings, so key order, escaping
 * and number format all count as behaviour. Util::jsonData is tested on its own for what it writes
 * and what it refuses, and getErrorCodeinResult is run on builder output as well as on
 * hand-written and broken texts.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "VeskAPI/UtilResults.h"
#include "VeskAPI/VeskCode.h"

using namespace VeskAPI;
using nlohmann::json;

TEST(ResultTexts, FailureResultIsSortedCompactWithDefaults) {
  EXPECT_EQ(Util::commonCallbackJson(VeskCode::InitFailed),
            R"({"channel":{"code":999,"msg":""},"sdk":{"code":100000,"msg":""}})");
  // Slashes come out as \/ while the Chinese text stays as plain UTF-8. The code 7 passed here
  // takes the place of the default 999.
  EXPECT_EQ(
      Util::commonCallbackJson(VeskCode::PayFailed, "支付失败 a/b", 7, "store/err"),
      R"({"channel":{"code":7,"msg":"store\/err"},"sdk":{"code":200050,"msg":"支付失败 a\/b"}})");
}

TEST(ResultTexts, PayResultsCarryOrderAndProductInKeyOrder) {
  // Names are ordered by byte value, so "Currency" comes before "amount": capitals sort ahead of
  // small letters.
  json product{{"productId", "gem.60"}, {"amount", 6}, {"Currency", "CNY"}, {"note", "x/y"}};
  EXPECT_EQ(Util::paySuccessOrFailJson(VeskCode::Success, "ok", std::nullopt, std::nullopt, "O-1",
                                       "T-9", product),
            R"({"channel":{"code":999,"msg":""},"order":{"gameTradeNo":"T-9","orderId":"O-1"},)"
            R"("product":{"Currency":"CNY","amount":6,"note":"x\/y","productId":"gem.60"},)"
            R"("sdk":{"code":0,"msg":"ok"}})");
  // Absent product: an empty object, never null; absent ids: empty texts.
  EXPECT_EQ(Util::paySuccessOrFailJson(VeskCode::PayFailed, std::nullopt, 200050, "失败",
                                       std::nullopt, std::nullopt, std::nullopt),
            R"({"channel":{"code":200050,"msg":"失败"},"order":{"gameTradeNo":"","orderId":""},)"
            R"("product":{},"sdk":{"code":200050,"msg":""}})");
  // The cancel text is flat: no "order" wrapper and no codes.
  EXPECT_EQ(Util::payCancelJson("O-1", std::nullopt, std::nullopt),
            R"({"gameTradeNo":"","orderId":"O-1","product":{}})");
}

TEST(ResultTexts, WriterEscapesAndFormatsNumbers) {
  // The values sit at the edges of number formatting: 3.0 loses its fraction, 1e21 takes an
  // exponent, and 18446744073709551615 would change its last digits if it passed through a double.
  json value{{"z", json::array({1, -2, 0.1, 3.0, 1e21, true, nullptr})},
             {"a", "tab\tnl\nq\"bs\\ctl\x01 é"},
             {"b", {{"y", 1}, {"x", 2}}},
             {"big", 18446744073709551615ULL}};
  EXPECT_EQ(Util::jsonData(value),
            R"({"a":"tab\tnl\nq\"bs\\ctl\u0001 é","b":{"x":2,"y":1},"big":18446744073709551615,)"
            R"("z":[1,-2,0.1,3,1e+21,true,null]})");
  // What cannot be written gives nothing, and the builders the empty text.
  EXPECT_FALSE(Util::jsonData(json{{"bad", std::string("\xC3\x28")}}).has_value());
  // Names are held to valid UTF-8 just as values are.
  EXPECT_FALSE(Util::jsonData(json{{std::string("\xFF"), 1}}).has_value());
  EXPECT_FALSE(Util::jsonData(json{{"nan", std::nan("")}}).has_value());
  // A bare string is valid JSON, yet the writer refuses it at the top level.
  EXPECT_FALSE(Util::jsonData(json("text")).has_value());
  EXPECT_EQ(Util::commonCallbackJson(1, std::string("\xC3\x28")), "");
  // The writer's output reads back as the same value.
  json round = json::parse(*Util::jsonData(value));
  // 3.0 was written as 3 and comes back as an integer; the comparison still holds because
  // nlohmann::json compares integers and floats by value.
  EXPECT_EQ(round, value);
}

TEST(ResultTexts, CodeExtraction) {
  struct Case {
    std::string text;
    int64_t code;
  };
  // The channel code is tried first, then the sdk code, and 999 is the answer when neither is
  // usable. A channel code of 999 also passes the choice on to sdk. A usable code is a whole
  // number that fits int64_t: 12.0 gives 12, 12.5 falls through to the sdk's 5, and
  // 18446744073709551615 is too large, so 3 is read.
  const Case cases[] = {
      {Util::commonCallbackJson(100010), 100010},                // channel 999 -> sdk
      {Util::commonCallbackJson(100010, "", 200050), 200050},    // channel wins
      {R"({"sdk":{"code":100020}})", 100020},                    // no channel
      {R"({"channel":"x","sdk":{"code":5}})", 5},                // channel not an object
      {R"({"channel":{"code":"200050"},"sdk":{"code":5}})", 5},  // channel code quoted
      {R"({"channel":{"code":12.0},"sdk":{"code":5}})", 12},     // integral float counts
      {R"({"channel":{"code":12.5},"sdk":{"code":5}})", 5},      // fractional: absent
      {R"({"channel":{"code":999},"sdk":{"code":999}})", 999},
      {R"({"sdk":{"code":"100010"}})", 999},
      {R"({"sdk":{"code":true}})", 999},
      {R"({"sdk":{"code":1e30}})", 999},
      {R"({"channel":{"code":18446744073709551615},"sdk":{"code":3}})", 3},
      {"", 999},
      {"[1,2]", 999},
      {"not json", 999},
      {R"({"sdk":{}})", 999},
  };
  for (const auto& c : cases) EXPECT_EQ(Util::getErrorCodeinResult(c.text), c.code) << c.text;
}
