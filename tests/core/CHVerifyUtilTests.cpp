// The reference regular expressions below are instantiated from libstdc++'s <regex>, on which
// GCC 12 reports false maybe-uninitialized warnings when building with sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <chrono>
#include <random>
#include <regex>

#include <gtest/gtest.h>

#include "Support/CHVerifyUtil.h"
#include "VeskAPI/ConfigModel.h"

using namespace VeskAPI;

namespace {

// Expected outcome of one check: valid, or the failure code and the text shown.
struct Expect {
  std::string input;
  const char* code;  // nullptr: valid
  // An empty text here leaves the message of a failing row unchecked, which suits rows whose code
  // alone is of interest.
  const char* message = "";
};

// Runs one rule over its rows with non-fatal expectations, so a wrong row is reported and the rows
// after it still run. The pointer fits rules that take a single string; the account and
// repeat-password rules have other parameters and are called directly in their own tests.
void checkTable(CHVerifyResult (*rule)(const std::string&), const std::vector<Expect>& table) {
  for (const auto& row : table) {
    CHVerifyResult result = rule(row.input);
    // A valid result must be wholly empty: no message, no code and no log description left over.
    if (!row.code) {
      EXPECT_TRUE(result.valid) << row.input << " -> " << result.message;
      EXPECT_EQ(result.message, "");
      EXPECT_FALSE(result.code.has_value());
      EXPECT_FALSE(result.logDescription.has_value());
      continue;
    }
    EXPECT_FALSE(result.valid) << row.input;
    // An empty optional compares unequal to the row's text, so a failure that carries no code is
    // caught here as well.
    EXPECT_EQ(result.code, row.code) << row.input;
    if (*row.message) {
      EXPECT_EQ(result.message, row.message) << row.input;
    }
    EXPECT_TRUE(result.logDescription.has_value());
  }
}

// Inside the brackets, "|-|" is a range from "|" to "|", so the separators are "_", "|" and "."
// while "-" is not one. The local part needs a final letter or digit after the repeated group,
// hence at least two characters. A domain label may hold one inner hyphen, and the top-level part
// is two or more letters.
const char* kEmailPattern =
    R"(^([a-z0-9A-Z]+[_|-|\.]?)+[a-z0-9A-Z]@([a-z0-9A-Z]+(-[a-z0-9A-Z]+)?\.)+[a-zA-Z]{2,}$)";

}  // namespace

TEST(InputRules, Phone) {
  // An empty number has a code of its own; a wrong first digit, a wrong length (10 or 12 digits)
  // and a character that is not an ASCII digit share the other one. Spaces are not trimmed.
  checkTable(CHVerifyUtil::verifyPhone, {{"13800138000", nullptr},
                                         {"", "login_4", "手机号不能为空"},
                                         {"23800138000", "login_5", "您输入的手机号码有误"},
                                         {"1380013800", "login_5"},
                                         {"138001380001", "login_5"},
                                         {"1380013800a", "login_5"},
                                         {" 13800138000", "login_5"},
                                         {"１3800138000", "login_5"}});  // full-width digit
}

TEST(InputRules, EmailExamples) {
  // Unlike the phone rule, this one gives empty text the same code and message as a malformed
  // address.
  checkTable(CHVerifyUtil::verifyEmail,
             {{"ab@c.cn", nullptr},
              {"a.b_c|d@mail-1.example.com", nullptr},
              {"a1@b-c.d-e.org", nullptr},
              {"", "login_20", "您输入的邮箱地址有误"},
              {"a@c.cn", "login_20"},    // local part needs two characters
              {"a-b@c.cn", "login_20"},  // "-" is not a local-part separator
              {"a..b@c.cn", "login_20"},
              {".ab@c.cn", "login_20"},
              {"ab.@c.cn", "login_20"},
              {"ab@c.c", "login_20"},
              {"ab@c.c1", "login_20"},
              {"ab@cn", "login_20"},
              {"ab@a--b.cn", "login_20"},
              {"ab@a-b-c.cn", "login_20"},
              {"ab@-a.cn", "login_20"},
              {"ab@c..cn", "login_20"},
              {"ab@@c.cn", "login_20"},
              {"ab@c.cn ", "login_20"}});
}

// The hand-written matcher accepts exactly the pattern's language: compared with a regular
// expression engine on every short string over a small alphabet and on random longer ones.
TEST(InputRules, EmailMatcherAgreesWithPattern) {
  const std::regex pattern(kEmailPattern);
  std::size_t accepted = 0, checked = 0;
  auto compare = [&](const std::string& text) {
    bool expected = std::regex_match(text, pattern);
    // ASSERT_EQ needs a function that returns void, and it leaves only this lambda: after a
    // mismatch the loops go on, and that text is not counted.
    ASSERT_EQ(CHVerifyUtil::verifyEmail(text).valid, expected) << "\"" << text << "\"";
    accepted += expected;
    ++checked;
  };

  const std::string alphabet = "a1_.-@";
  for (std::size_t length = 0; length <= 7; ++length) {
    // Counts in base 6 with the first digit moving fastest: {5, 0} becomes {0, 1}.
    std::vector<std::size_t> digits(length, 0);
    while (true) {
      std::string text;
      for (auto d : digits) text += alphabet[d];
      compare(text);
      // A digit that reaches 6 returns to 0 and carries into the next. When the carry runs past
      // the last digit, all strings of this length are done; for length 0 that happens right after
      // the empty string.
      std::size_t i = 0;
      while (i < length && ++digits[i] == alphabet.size()) digits[i++] = 0;
      if (i == length) break;
    }
  }

  // Random near-addresses: a local part, usually one "@", domain labels and a top-level part,
  // each drawn from pieces that are valid or almost valid there.
  std::mt19937 random(20240611);
  // Joins 1 to `most` pieces, repeats allowed. The calls share one generator with a fixed seed, so
  // each draw moves the next one on.
  auto pick = [&](const std::vector<std::string>& pieces, int most) {
    std::string text;
    for (int k = std::uniform_int_distribution<int>(1, most)(random); k > 0; --k)
      text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    return text;
  };
  const std::vector<std::string> local = {"a",   "Z9", "ab", "x_y", "p.q",
                                          "m|n", "a_", ".",  "-",   "中"};
  // Valid pieces can join into invalid text: "x-y" twice gives "x-yx-y", a label with two hyphens,
  // and "q." before the added dot gives an empty label.
  const std::vector<std::string> domain = {"a", "b1", "x-y", "a.b", "a-", "-", "q.", "@"};
  // "c" alone is too short, but drawn twice it gives the valid "cc".
  const std::vector<std::string> top = {"cn", "Com", "c", "c1", ""};
  for (int n = 0; n < 20000; ++n) {
    // Zero, one draw in ten, leaves out the at sign.
    std::string at = std::uniform_int_distribution<int>(0, 9)(random) ? "@" : "";
    compare(pick(local, 5) + at + pick(domain, 4) + "." + pick(top, 2));
  }
  // Both outcomes must be common, or agreement would prove little. The short strings give only 8
  // matches, so the random addresses have to supply the rest.
  EXPECT_GT(accepted, 500u);
  EXPECT_GT(checked - accepted, 1000u);
}

// The pattern nests one repeat inside another, so a backtracking engine can split a long run of
// letters in exponentially many ways before it gives up. The limit at the end holds the matcher to
// far less work than that.
TEST(InputRules, LongEmailReturnsAtOnce) {
  // Each input fails late: no at sign, nothing after it, a bad last character, or a top-level part
  // of one letter.
  const std::string inputs[] = {std::string(10000, 'a'), std::string(9990, 'a') + "@",
                                std::string(9999, 'a') + "!",
                                "ab@" + std::string(9990, 'a') + ".c"};
  auto start = std::chrono::steady_clock::now();
  for (const auto& text : inputs) EXPECT_FALSE(CHVerifyUtil::verifyEmail(text).valid);
  // A valid address of 9,994 characters shows that long input is not simply refused for its
  // length.
  EXPECT_TRUE(
      CHVerifyUtil::verifyEmail(std::string(5000, 'a') + "@" + std::string(4990, 'b') + ".cn")
          .valid);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(InputRules, AccountFollowsEmailRegistrationSwitch) {
  // Reduces a result to its code, with "ok" standing for success.
  auto check = [](const std::optional<std::string>& account, bool honour) {
    return CHVerifyUtil::verifyAccount(account, honour).code.value_or("ok");
  };
  // Missing and empty accounts share one code, which differs from the phone rule's code for empty
  // text.
  EXPECT_EQ(check(std::nullopt, false), "login_12");
  EXPECT_EQ(check("", true), "login_12");
  EXPECT_EQ(check("13800138000", false), "ok");
  // With the switch ignored, text with an at sign is judged as an email; with the switch honoured
  // and off, the same text gets the phone rule's code.
  EXPECT_EQ(check("ab@c", false), "login_20");
  EXPECT_EQ(check("ab@c.cn", false), "ok");
  EXPECT_EQ(check("1380013800", false), "login_5");
  // Switch honoured and no configuration record (reads as off), then off, then on.
  EXPECT_EQ(check("ab@c.cn", true), "login_5");
  auto config = std::make_shared<ConfigModel>();
  setConfigModel(config);
  EXPECT_EQ(check("ab@c", true), "login_5");
  // The model is shared, so changing it here takes effect without setting it again.
  config->enable_email_register = true;
  EXPECT_EQ(check("ab@c", true), "login_20");
  EXPECT_EQ(check("ab@c.cn", true), "ok");
  // The configuration outlives this test, so it is cleared for those that follow.
  setConfigModel(nullptr);
}

TEST(InputRules, Password) {
  // This text also covers a missing letter or digit: "abcdefgh" has a permitted length of 8 but
  // still gets it.
  const char* length = "请设置 8-32 位数字+英文的密码";
  const char* illegal = "密码中含有非法字符，请按要求重新输入";
  // Length is judged before spaces: "abcd 12345", at 10 characters, gets the illegal-character
  // text, while 40 characters ending in a space get the length text. The bounds are tested at 32
  // and 33.
  checkTable(
      CHVerifyUtil::verifyPassword,
      {{"abcd1234", nullptr},
       {std::string(31, 'a') + "1", nullptr},
       {"", "login_15", "密码不能为空"},
       {"abcdefgh", "login_17", length},
       {"12345678", "login_17", length},
       {"abc123", "login_17", length},
       {std::string(32, 'a') + "1", "login_17", length},
       {"abcd 12345", "login_17", illegal},
       {std::string(39, 'a') + " ", "login_17", length},
       {"abcd1234!", "login_17", length},
       {"密码密码密码密1", "login_17", length},  // 8 characters, not ASCII
       {"密码a1", "login_17", length},           // 4 characters despite 8 bytes
       {"密码密码密码密码密码密码密码密码密码密码密码密码密码密码密码1", "login_17", length}});
}

TEST(InputRules, RepeatPassword) {
  EXPECT_TRUE(CHVerifyUtil::verifyRepeatPassword("abcd1234", "abcd1234").valid);
  // The empty repeat also differs from the password, so this code shows that emptiness is tested
  // first.
  auto empty = CHVerifyUtil::verifyRepeatPassword("abcd1234", "");
  EXPECT_EQ(empty.code, "login_15");
  EXPECT_EQ(empty.message, "请再次输入密码");
  auto differ = CHVerifyUtil::verifyRepeatPassword("abcd1234", "abcd1235");
  EXPECT_EQ(differ.code, "login_16");
  EXPECT_EQ(differ.message, "您两次设置的密码不一致，请重新设置");
}

TEST(InputRules, Name) {
  // Lengths count characters, from 2 to 15, and one separator of either kind may stand between
  // them, not at an end. The last row ends in 0xFF, a byte that UTF-8 never uses.
  checkTable(CHVerifyUtil::verifyName,
             {{"张三", nullptr},
              {"阿卜杜·热合曼", nullptr},
              {"阿卜杜•热合曼", nullptr},
              {"一二三四五六七八九十一二三四五", nullptr},  // 15 characters, 45 bytes
              {"", "login_6", "姓名不能为空"},
              {"张", "login_7", "您输入的姓名有误，请重新输入"},
              {"一二三四五六七八九十一二三四五六", "login_7"},
              {"阿·热·曼", "login_7"},
              {"·热合曼", "login_7"},
              {"热合曼·", "login_7"},
              {"张·", "login_7"},
              {"Zhang", "login_7"},
              {"张 三", "login_7"},
              {"张三a", "login_7"},
              {"\xE5\xBC\xA0\xFF", "login_7"}});  // malformed UTF-8
}

TEST(InputRules, IdentityCard) {
  const char* invalid = "您输入的身份证号有误，请重新输入";
  // For the first row the weighted sum of the leading 17 digits is 167, and 167 mod 11 is 2, which
  // calls for X. The 18-digit rows with impossible dates carry correct check characters, so only
  // the date test can reject them. The 15-digit form has no check character, and its two-digit
  // year is read as 19xx.
  checkTable(CHVerifyUtil::verifyIDCard,
             {{"11010519491231002X", nullptr},  // check sum r = 2
              {"11010519491231002x", nullptr},
              {"110105194912310020", "login_10", invalid},
              {"440304199001010011", nullptr},
              {"440304199001010012", "login_10"},  // last digit changed
              {"320102198808011810", nullptr},     // expected check digit 0
              {"32010219880801181X", "login_10"},
              {"11010519901301123X", "login_10"},  // month 13, correct check character
              {"110105200002291235", nullptr},     // Feb 29 of 2000
              {"110105200402291234", nullptr},     // Feb 29 of 2004
              {"110105190002291239", "login_10"},  // 1900 is not a leap year
              {"110105200102291232", "login_10"},
              {"110105491231002", nullptr},  // 15 digits: born 1949-12-31
              {"11010549123100X", nullptr},
              {"110105480229002", nullptr},     // 1948-02-29
              {"110105490229002", "login_10"},  // 1949-02-29
              {"110105491301002", "login_10"},
              {"110105491200002", "login_10"},
              {"", "login_9", "身份证号不能为空"},
              {"11010519491231002", "login_10"},
              {"1101051949123100200", "login_10"},
              {"1101051949123100X2", "login_10"},
              {"11010519491231002Y", "login_10"},
              {"１10105491231002", "login_10"}});
}
