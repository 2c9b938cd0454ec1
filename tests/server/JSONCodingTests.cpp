/*
 * Checks how parsed JSON is turned into the values handed on: nulls are dropped, numbers change
 * kind depending on whether they sit in an object or an array, and a nested object is fetched by
 * key. Expected values are built by hand and compared together with their kinds, since an ordinary
 * comparison would hide the number rules.
 */
#include <gtest/gtest.h>

#include "NetWorking/API/JSONCoding.h"

using namespace VeskAPI;
using nlohmann::json;

namespace {
// Exact comparison including the number kind: 3 (integer) and 3.0 (double) differ.
void expectSameKinds(const json& actual, const json& expected, const std::string& where) {
  // The type goes first because the library's own equality treats 3 and 3.0 as equal, and would
  // let a wrong number kind through.
  ASSERT_EQ(actual.type(), expected.type()) << where << ": " << actual.dump();
  if (actual.is_object()) {
    // Equal sizes plus every expected key being present means the key sets are the same, so a null
    // member left in would be noticed.
    ASSERT_EQ(actual.size(), expected.size()) << where << ": " << actual.dump();
    for (const auto& [key, value] : expected.items()) {
      ASSERT_TRUE(actual.contains(key)) << where << "." << key;
      expectSameKinds(actual.at(key), value, where + "." + key);
    }
  } else if (actual.is_array()) {
    ASSERT_EQ(actual.size(), expected.size()) << where << ": " << actual.dump();
    for (std::size_t i = 0; i < actual.size(); ++i)
      expectSameKinds(actual[i], expected[i], where + "[" + std::to_string(i) + "]");
  } else {
    EXPECT_EQ(actual, expected) << where;
  }
}
}  // namespace

TEST(JSONCodingTest, ObjectsKeepIntegersArraysTurnEveryNumberIntoADoubleNullsVanish) {
  json input = json::parse(R"({
    "int": 42, "negative": -7, "fraction": 2.5, "integralFloat": 3.0, "text": "x", "yes": true,
    "none": null, "huge": 18446744073709551615, "tooBig": 1e30,
    "nested": {"list": [1, "a", null, false, [3, null], {"k": 5, "z": null}], "empty": {}},
    "emptyList": [], "nulls": [null, null]
  })");
  // The container closest to a number decides: in "list" the 1 becomes 1.0, yet the 5 under "k"
  // stays an integer because an object holds it. 3.0 directly in an object becomes integer 3,
  // while 18446744073709551615 exceeds the signed 64-bit range and becomes a double.
  json expected = {
      {"int", int64_t{42}},
      {"negative", int64_t{-7}},
      {"fraction", 2.5},
      {"integralFloat", int64_t{3}},
      {"text", "x"},
      {"yes", true},
      {"huge", 18446744073709551615.0},
      {"tooBig", 1e30},
      {"nested",
       {{"list", json::array({1.0, "a", false, json::array({3.0}), {{"k", int64_t{5}}}})},
        {"empty", json::object()}}},
      {"emptyList", json::array()},
      {"nulls", json::array()},
  };
  json decoded = decodeJSONDictionary(input);
  expectSameKinds(decoded, expected, "root");
  // Integers come back as signed integers, never as the parser's unsigned kind.
  EXPECT_EQ(decoded["int"].type(), json::value_t::number_integer);

  expectSameKinds(decodeJSONDictionary(json::object()), json::object(), "empty object");
  expectSameKinds(decodeJSONArray(json::parse("[3, null, true]")), json::array({3.0, true}),
                  "array");
}

TEST(JSONCodingTest, DictionaryIfPresentTellsMissingAndNullFromAMemberOfAnotherKind) {
  json container = json::parse(R"({"obj": {"enable": true}, "nil": null, "text": "{}",
                                   "list": []})");
  EXPECT_FALSE(decodeJSONDictionaryIfPresent(container, "missing").has_value());
  EXPECT_FALSE(decodeJSONDictionaryIfPresent(container, "nil").has_value());
  auto obj = decodeJSONDictionaryIfPresent(container, "obj");
  ASSERT_TRUE(obj.has_value());
  EXPECT_EQ(*obj, json({{"enable", true}}));
  // The text "{}" would parse as an object, but a member that is a text is refused with an error,
  // not read as one and not treated as absent.
  EXPECT_THROW(decodeJSONDictionaryIfPresent(container, "text"), JSONCodingError);
  EXPECT_THROW(decodeJSONDictionaryIfPresent(container, "list"), JSONCodingError);
}

// A key made from an integer carries both forms, one made from "enable" has no integer, and the
// descriptions print that absence as nil.
TEST(JSONCodingTest, CodingKeysFromTextsAndIntegers) {
  JSONCodingKeys fromInt(int64_t{-5});
  EXPECT_EQ(fromInt.stringValue, "-5");
  EXPECT_EQ(fromInt.intValue, -5);
  JSONCodingKeys fromText(std::string("enable"));
  EXPECT_EQ(fromText.stringValue, "enable");
  EXPECT_FALSE(fromText.intValue.has_value());
  EXPECT_EQ(fromText.description(), "JSONCodingKeys(stringValue: \"enable\", intValue: nil)");
  EXPECT_EQ(fromInt.debugDescription(), "JSONCodingKeys(stringValue: \"-5\", intValue: -5)");
}
