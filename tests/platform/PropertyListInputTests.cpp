// Property lists that the list library cannot be trusted with (a zero character in a text or key,
// containers nested without bound) are refused before it sees them, and a bundle holding one reads
// as having no settings. Also the writer's handling of dates a list cannot hold.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/JSONText.h"
#include "platform/foundation/PropertyList.h"
#include "support/TestApp.h"

using nlohmann::json;
using VeskPlatform::PropertyList::parse;
using VeskPlatform::PropertyList::toXml;

namespace {

using namespace std::string_literals;

std::string xmlList(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)" + body + "</plist>";
}

// Binary lists laid out by hand: "bplist00", the objects, 4-byte offsets, the trailer.
std::string bigEndian(std::uint64_t value, int size) {
  std::string out;
  for (int k = size - 1; k >= 0; --k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
  return out;
}
std::string binaryList(const std::vector<std::string>& objects, std::uint64_t top = 0) {
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  const std::uint64_t table = out.size();
  for (auto offset : offsets) out += bigEndian(offset, 4);
  out += std::string(6, '\0') + "\x04\x04"s + bigEndian(objects.size(), 8) + bigEndian(top, 8) +
         bigEndian(table, 8);
  return out;
}
std::string marker(unsigned kind, std::size_t count) {
  if (count < 15) return std::string(1, static_cast<char>(kind << 4 | count));
  return std::string(1, static_cast<char>(kind << 4 | 0x0F)) + "\x10"s +
         static_cast<char>(count);  // a count of at most 255
}
std::string ascii(const std::string& text) { return marker(0x5, text.size()) + text; }
std::string utf16(const std::u16string& text) {
  std::string out = marker(0x6, text.size());
  for (char16_t unit : text) out += bigEndian(unit, 2);
  return out;
}
// {key: value} with the key as object 1 and the value as object 2.
std::string binaryDict(const std::string& key, const std::string& value) {
  return binaryList({"\xD1"s + bigEndian(1, 4) + bigEndian(2, 4), key, value});
}

std::string nestedXmlArrays(std::size_t levels) {
  std::string out;
  for (std::size_t i = 0; i < levels; ++i) out += "<array>";
  for (std::size_t i = 0; i < levels; ++i) out += "</array>";
  return xmlList(out);
}
// Object i is an array holding object i + 1; the last one is empty.
std::string nestedBinaryArrays(std::size_t levels) {
  std::vector<std::string> objects;
  for (std::size_t i = 0; i + 1 < levels; ++i) objects.push_back("\xA1"s + bigEndian(i + 1, 4));
  objects.push_back("\xA0"s);
  return binaryList(objects);
}

TEST(PropertyListInput, ListsWithAZeroCharacterAreRefusedAndTheSameListsWithoutOneAreRead) {
  struct Case {
    const char* name;
    std::string bytes;
    json expected;  // null: refused
  };
  const Case cases[] = {
      {"xml text", xmlList("<dict><key>a</key><string>x\0y</string></dict>"s), nullptr},
      {"xml key", xmlList("<dict><key>a\0b</key><string>xy</string></dict>"s), nullptr},
      {"xml without", xmlList("<dict><key>a</key><string>xy</string></dict>"), {{"a", "xy"}}},
      {"binary UTF-16 text", binaryDict(ascii("a"), utf16(u"x\0y"s)), nullptr},
      {"binary UTF-16 key", binaryDict(utf16(u"a\0b"s), ascii("xy")), nullptr},
      {"binary ASCII text", binaryDict(ascii("a"), ascii("x\0y"s)), nullptr},
      {"binary ASCII key", binaryDict(ascii("a\0b"s), ascii("xy")), nullptr},
      {"binary without", binaryDict(ascii("a"), utf16(u"x\u00E9y")), {{"a", "x\u00E9y"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.bytes.size(), 127u);  // as small as the lists that aborted the process
    const auto value = parse(c.bytes);
    if (c.expected.is_null()) {
      EXPECT_FALSE(value);
    } else {
      EXPECT_EQ(value, std::optional<json>(c.expected));
    }
  }
}

TEST(PropertyListInput, NestingUpToTheJsonBoundIsReadAndDeeperListsAreRefused) {
  constexpr std::size_t bound = VeskPlatform::JSONText::kMaxDepth;
  for (const bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "xml");
    const auto list = [binary](std::size_t levels) {
      return binary ? nestedBinaryArrays(levels) : nestedXmlArrays(levels);
    };
    const auto deepest = parse(list(bound));
    ASSERT_TRUE(deepest);
    std::size_t depth = 0;
    for (const json* v = &*deepest; v->is_array(); v = &v->front()) {
      ++depth;
      if (v->empty()) break;
    }
    EXPECT_EQ(depth, bound);
    EXPECT_FALSE(parse(list(bound + 1)));
    EXPECT_FALSE(parse(list(100000)));
  }
}

TEST(PropertyListInput, BinaryListsWhoseLayoutCannotBeFollowedAreRefused) {
  const std::string good = binaryDict(ascii("a"), ascii("xy"));
  ASSERT_TRUE(parse(good));
  std::string cyclic = binaryList({"\xA1"s + bigEndian(1, 4), "\xA1"s + bigEndian(0, 4)});
  std::string refOutside = binaryList({"\xA1"s + bigEndian(7, 4)});
  std::string textPastTheTable = binaryList({"\x5E"s + "abc"});
  std::string truncated = good.substr(0, good.size() - 1);
  for (const auto& bytes : {cyclic, refOutside, textPastTheTable, truncated}) {
    EXPECT_FALSE(parse(bytes));
  }
}

TEST(PropertyListInput, ABundleWhoseInfoListHoldsAZeroCharacterHasNoSettings) {
  for (const auto& info :
       {xmlList("<dict><key>CFBundleIdentifier</key><string>com.x\0y</string></dict>"s),
        binaryDict(utf16(u"CFBundleIdentifier"), utf16(u"com.x\0y"s))}) {
    VeskTesting::TestApp app;
    app.writeBundleFile("Info.plist", info);
    const auto bundle = VeskPlatform::Bundle::open(app.bundlePath());
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->infoDictionary(), json::object());
    EXPECT_FALSE(bundle->bundleIdentifier());
  }
}

TEST(PropertyListInput, DatesBeyondWhatAListHoldsAreWrittenAsItsNearestDate) {
  constexpr double epoch2001 = 978307200;
  const double latest = std::numeric_limits<std::int32_t>::max() + epoch2001;
  const double earliest = std::numeric_limits<std::int32_t>::min() + epoch2001;
  const struct {
    double written;
    double read;
  } cases[] = {{1e300, latest}, {-1e300, earliest}, {latest + 1, latest},
               {earliest - 1, earliest}, {1700000000, 1700000000},
               {std::numeric_limits<double>::quiet_NaN(), epoch2001}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const auto back = parse(toXml({{"when", {{"$date", c.written}}}}));
    ASSERT_TRUE(back);
    EXPECT_DOUBLE_EQ((*back)["when"]["$date"].get<double>(), c.read);
  }
}

}  // namespace
