// The purchase record made from the game's order object, and its JSON object form.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VeskAPI/Product.h"

using namespace VeskAPI;
using nlohmann::json;

namespace {

// Lays `members` over three amounts of 6: update() replaces a key that is already there and adds
// the others. A test can so spoil one amount or add one field while the rest of the order stays
// usable; with {"paidAmount": "6.00"}, the other two amounts remain 6.
json order(json members) {
  json dict = {{"paidAmount", 6}, {"totalAmount", 6}, {"productUnitPrice", 6}};
  dict.update(members);
  return dict;
}

// An ordered_json iterates in insertion order, so the list shows the order in which encode() wrote
// its keys. A plain json would give them sorted by name and hide it.
std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST(ProductTest, TheThreeAmountsAloneMakeARecordWithEverythingElseAbsent) {
  const auto product = Product::fromJSON(order(json::object()));
  // Stops the test here on a refusal, since fromJSON answers null for one and the next lines
  // dereference the record.
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(product->paidAmount, 6.0f);
  EXPECT_EQ(product->totalAmount, 6.0f);
  EXPECT_EQ(product->productUnitPrice, 6.0f);
  EXPECT_EQ(product->extJson, "");
  // Each optional counts as true when it holds a value, even an empty text, so a single present
  // field fails the check.
  EXPECT_FALSE(product->productId || product->productName || product->productDesc ||
               product->productQuantity || product->serverId || product->roleId ||
               product->gameTradeNo || product->gameCallbackUrl || product->zoneId ||
               product->roleName || product->roleLevel || product->roleVipLevel ||
               product->productUnit || product->currencyName);
  EXPECT_EQ(keysOf(product->encode()),
            (std::vector<std::string>{"paidAmount", "totalAmount", "productUnitPrice", "extJson"}));
  // Both sides are plain json here, so only names and values count, not the order of writing.
  EXPECT_EQ(
      product->toDictionary(),
      json(
          {{"extJson", ""}, {"paidAmount", 6.0}, {"productUnitPrice", 6.0}, {"totalAmount", 6.0}}));
}

TEST(ProductTest, FieldsOfAnotherJsonKindAreLeftAbsent) {
  // Only gameTradeNo is usable: the others are a text for a number, a number for a text, null, an
  // array and an object. A wrong kind in such a field costs that field, not the record.
  const auto product = Product::fromJSON(order({{"productQuantity", "1"},
                                                {"roleId", 1001},
                                                {"productName", nullptr},
                                                {"serverId", {"s1"}},
                                                {"currencyName", "CNY"},
                                                {"extJson", {{"a", 1}}},
                                                {"gameTradeNo", "G-1"}}));
  ASSERT_NE(product, nullptr);
  EXPECT_FALSE(product->productQuantity.has_value());
  EXPECT_FALSE(product->roleId.has_value());
  EXPECT_FALSE(product->productName.has_value());
  EXPECT_FALSE(product->serverId.has_value());
  EXPECT_FALSE(product->currencyName.has_value());  // only the store's answer sets it
  // extJson is a plain text, not an optional; an object given for it is not serialised into it,
  // and the field stays empty.
  EXPECT_EQ(product->extJson, "");
  EXPECT_EQ(product->gameTradeNo, "G-1");
  EXPECT_FALSE(product->encode().contains("roleId"));

  struct Quantity {
    json value;
    std::optional<std::int64_t> expected;
  };
  // Whole numbers pass however they are written and whatever their sign, so 2.0 gives 2 and -3
  // stays -3, while 2.5 is not rounded. 18446744073709551615 is above the int64 maximum of
  // 9223372036854775807 and is left absent; a plain cast would turn it into -1.
  for (const auto& [value, expected] :
       std::vector<Quantity>{{1, 1},
                             {2.0, 2},
                             {-3, -3},
                             {2.5, std::nullopt},
                             {nullptr, std::nullopt},
                             {json::array({1}), std::nullopt},
                             {18446744073709551615ULL, std::nullopt}}) {
    EXPECT_EQ(Product::fromJSON(order({{"productQuantity", value}}))->productQuantity, expected)
        << value;
  }
}

TEST(ProductTest, AnOrderWithoutUsableAmountsMakesNoRecord) {
  // Each entry breaks one condition: an amount that is missing, of another kind or not
  // representable, or an order that is no object. 16777217 is 2^24 + 1, which a float would round
  // to 16777216.
  const std::vector<json> orders = {
      json::object(),
      order({{"paidAmount", "6.00"}}),
      order({{"productUnitPrice", nullptr}}),
      order({{"totalAmount", true}}),
      order({{"paidAmount", 16777217}}),  // no exact single-precision value
      order({{"paidAmount", 1e39}}),      // beyond the single-precision range
      json::array({6, 6, 6}),
      json(nullptr),
  };
  for (const auto& dict : orders) EXPECT_EQ(Product::fromJSON(dict), nullptr) << dict;

  // order() fills in all three amounts, so leaving out just one takes an erase.
  json missing = order(json::object());
  missing.erase("totalAmount");
  EXPECT_EQ(Product::fromJSON(missing), nullptr);
}

TEST(ProductTest, AmountsAreSinglePrecisionAndWrittenAsTheirShortestDecimal) {
  // 0.99 has no exact float either, yet it is taken and rounded; 16777216 is 2^24, the neighbour
  // of the refused 16777217.
  const auto product = Product::fromJSON(order({{"paidAmount", 0.99}, {"totalAmount", 16777216}}));
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(product->paidAmount, 0.99f);
  EXPECT_EQ(product->totalAmount, 16777216.0f);
  const auto object = product->toDictionary();
  // Widening 0.99f straight to double gives about 0.99000000954, so this equality holds only when
  // the double comes from the float's shortest decimal, 0.99.
  EXPECT_EQ(object["paidAmount"].get<double>(), 0.99);
  EXPECT_EQ(object["totalAmount"].get<double>(), 16777216.0);
}

TEST(ProductTest, EveryFieldIsWrittenUnderItsOwnNameInDeclarationOrder) {
  // The plain json sorts these members by name, so the order expected below can only come from
  // encode().
  auto product = Product::fromJSON(order({{"productId", "p"},
                                          {"productName", "n"},
                                          {"productDesc", "d"},
                                          {"productQuantity", 2},
                                          {"serverId", "s"},
                                          {"roleId", "r"},
                                          {"gameTradeNo", "g"},
                                          {"gameCallbackUrl", "https://game.test/cb"},
                                          {"extJson", "{\"k\":1}"},
                                          {"zoneId", "z"},
                                          {"roleName", "rn"},
                                          {"roleLevel", "10"},
                                          {"roleVipLevel", "3"},
                                          {"productUnit", "gem"}}));
  ASSERT_NE(product, nullptr);
  // Set by hand because fromJSON leaves it absent; without a value its key would not be written.
  product->currencyName = "CNY";
  const auto object = product->encode();
  EXPECT_EQ(
      keysOf(object),
      (std::vector<std::string>{
          "productId", "productName", "productDesc", "paidAmount", "productQuantity", "totalAmount",
          "productUnitPrice", "serverId", "roleId", "gameTradeNo", "gameCallbackUrl", "extJson",
          "zoneId", "roleName", "roleLevel", "roleVipLevel", "productUnit", "currencyName"}));
  EXPECT_EQ(object["productQuantity"], 2);
  EXPECT_EQ(object["gameCallbackUrl"], "https://game.test/cb");
  // The text goes out as a text with its quotes escaped, not as a nested object.
  EXPECT_EQ(object["extJson"], "{\"k\":1}");
  EXPECT_EQ(object["currencyName"], "CNY");
}

}  // namespace
