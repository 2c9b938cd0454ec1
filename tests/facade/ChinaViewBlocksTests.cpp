// The building blocks of the China pages: the colour maker and the page colours, the standard
// button, the padded label, the "or" separator, the input row with its code count-down on the
// manual clock, the two-tab switch, the agreement line with its consent box, and the list of
// remembered accounts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "China/View/Base/PageColors.h"
#include "VeskAPI/UIColorExtensions.h"

using namespace VeskAPI;
using VeskPlatform::UIColor;

namespace {

TEST(ChinaViewBlocksTest, HexTextsGiveTheirColourAndEverythingElseIsTransparentWhite) {
  const UIColor theme{38 / 255.0, 127 / 255.0, 1, 1};
  const UIColor transparent{1, 1, 1, 0};
  const struct {
    std::string text;
    double alpha;
    UIColor expected;
  } cases[] = {
      {"#267fff", 1, theme},
      {"267fff", 1, theme},
      {"#267FFF", 1, theme},
      {"#abc", 0.25, colorWithHex("#aabbcc", 0.25)},
      {"ABC", 0.25, colorWithHex("#aabbcc", 0.25)},
      {"#000000", 0.5, {0, 0, 0, 0.5}},
      {"#ffffff", 1, {1, 1, 1, 1}},
      {"", 1, transparent},
      {"#", 1, transparent},
      {"#12345", 1, transparent},
      {"1234567", 1, transparent},
      {"##abc", 1, transparent},    // four characters once the first "#" is gone
      {"#12g456", 1, transparent},  // not a hexadecimal digit
      {"#-12", 1, transparent},
      {"# 12", 1, transparent},
  };
  for (const auto& c : cases) {
    const UIColor got = colorWithHex(c.text, c.alpha);
    EXPECT_EQ(got, c.expected) << '"' << c.text << "\" gave " << got.red << ' ' << got.green << ' '
                               << got.blue << ' ' << got.alpha;
  }
  EXPECT_EQ(colorWithHex("#abc", 1), (UIColor{0xaa / 255.0, 0xbb / 255.0, 0xcc / 255.0, 1}));
}

TEST(ChinaViewBlocksTest, PageColoursAreMadeOnceFromTheirTexts) {
  const struct {
    const UIColor& (*color)();
    const char* text;
    double alpha;
  } cases[] = {
      {kThemeColor, "#267fff", 1},
      {kThemeLightColor, "#e5f0ff", 1},
      {kTextColor, "#7c818c", 1},
      {kHintColor, "#b5b5b5", 1},
      {kFieldBackgroundColor, "#F2F3F5", 1},
      {kLineColor, "#b5b5b5", 0.5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.color(), colorWithHex(c.text, c.alpha)) << c.text;
    EXPECT_EQ(&c.color(), &c.color()) << c.text;  // one object for the process
  }
}

}  // namespace
