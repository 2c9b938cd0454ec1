/*
 * Checks that JSON parsing reports bad input through a discarded value and that text with broken
 * UTF-8 can still be written. The first test probes the nesting bound from both sides, then
 * separates depth from mere bracket count. The second feeds raw bytes to the repair function and
 * to the writer, and reads the writer's output back.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/JSONText.h"

using VeskPlatform::JSONText::kMaxDepth;
namespace JSONText = VeskPlatform::JSONText;

namespace {
// Repeats the opening text, then the closing text, so a depth of 2 gives "[[]]" and 0 gives an
// empty string.
std::string nested(std::size_t depth, const char* open = "[", const char* close = "]") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}
}  // namespace

TEST(JSONText, DeepDocumentsAreUnreadableAtAnySizeAndShallowOnesParse) {
  EXPECT_FALSE(JSONText::parse(nested(kMaxDepth)).is_discarded());
  EXPECT_TRUE(JSONText::parse(nested(kMaxDepth + 1)).is_discarded());
  EXPECT_TRUE(JSONText::parse(nested(200000)).is_discarded());
  EXPECT_TRUE(JSONText::parseOrdered(nested(200000)).is_discarded());
  std::string objects;
  for (std::size_t i = 0; i < 100000; ++i) objects += "{\"a\":";
  // The innermost value and matching braces keep this well-formed, so only its depth can get it
  // refused.
  objects += "1" + std::string(100000, '}');
  EXPECT_TRUE(JSONText::parse(objects).is_discarded());
  // Many brackets side by side are no depth.
  std::string siblings = "[";
  for (std::size_t i = 0; i < 1000; ++i) siblings += "[{}],";
  // The final 0 follows the last comma, making 1000 arrays plus one number: 1001 elements.
  siblings += "0]";
  EXPECT_EQ(JSONText::parse(siblings).size(), 1001u);
  EXPECT_EQ(JSONText::parseOrdered(siblings).size(), 1001u);
  // Brackets inside strings, escaped quotes included, are not nesting.
  const std::string inString = "{\"k\":\"\\\"" + std::string(5000, '[') + "\"}";
  EXPECT_EQ(JSONText::nestingDepth(inString), 1u);
  // The escaped quote decodes to one character, ahead of the 5000 brackets.
  EXPECT_EQ(JSONText::parse(inString)["k"].get<std::string>().size(), 5001u);
  EXPECT_TRUE(JSONText::parse("{\"a\":").is_discarded());
  EXPECT_TRUE(JSONText::parse("").is_discarded());
}

TEST(JSONText, InvalidUtf8IsReplacedNotThrown) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", "\xE4\xBD\xA0\xE5\xA5\xBD"},  // well-formed stays
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                      // overlong: two subparts
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},      // surrogate
      {"\xE4\xBD", "\xEF\xBF\xBD"},                                  // truncated: one subpart
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("nul\0ok", 6), std::string("nul\0ok", 6)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JSONText::validUtf8(c.in), c.out) << c.in;
    // The bytes go in as both key and value, since either could spoil the output.
    const auto text = JSONText::dump(nlohmann::json{{"k" + c.in, c.in}});
    EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << text;
  }
}
