// How the demo tells what is new in a history it prints (the partner kits' call records): a
// record that holds a not-a-number is the same record the next frame, so it is printed once.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "History.h"

namespace {

using nlohmann::json;

TEST(DemoHistory, ARecordHoldingNotANumberIsSeenOnlyOnce) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const json first = {{"kit", "Reyun"}, {"call", "payment"}, {"args", {{"amount", nan}}}};
  const json second = {
      {"kit", "Reyun"}, {"call", "payment"}, {"args", {{"amounts", json::array({1.5, nan})}}}};
  const json third = {{"kit", "Reyun"}, {"call", "payment"}, {"args", {{"amount", 6.0}}}};
  const std::vector<json> before = {first, second};
  // Nothing new, then one new record, then the oldest record dropped from the history.
  EXPECT_EQ(VeskDemo::seenPart(before, before, VeskDemo::sameRecord), 2u);
  EXPECT_EQ(
      VeskDemo::seenPart(before, std::vector<json>{first, second, third}, VeskDemo::sameRecord),
      2u);
  EXPECT_EQ(VeskDemo::seenPart(before, std::vector<json>{second, third}, VeskDemo::sameRecord), 1u);
}

TEST(DemoHistory, RecordsThatDifferAreNotTheSame) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::pair<json, json>> different = {
      {{{"amount", nan}}, {{"amount", 1.0}}},
      {{{"amount", nan}}, {{"amount", nullptr}}},
      {{{"amount", 1.0}}, {{"amount", 2.0}}},
      {{{"a", 1}}, {{"a", 1}, {"b", 2}}},
      {{{"a", 1}}, {{"b", 1}}},
      {json::array({nan}), json::array({nan, nan})},
      {{{"a", "x"}}, {{"a", "y"}}},
  };
  for (const auto& [a, b] : different) {
    EXPECT_FALSE(VeskDemo::sameRecord(a, b)) << a.dump() << " " << b.dump();
    EXPECT_FALSE(VeskDemo::sameRecord(b, a)) << b.dump() << " " << a.dump();
  }
  EXPECT_TRUE(VeskDemo::sameRecord(json{{"a", 1}, {"b", {{"c", 2.5}}}},
                                   json{{"b", {{"c", 2.5}}}, {"a", 1}}));
  EXPECT_TRUE(VeskDemo::sameRecord(json{{"n", 1}}, json{{"n", 1.0}}));  // numbers by value
}

}  // namespace
