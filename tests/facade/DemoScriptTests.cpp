// The demo game's script reader: which lines become calls, which are skipped silently, and which
// are reported as bad with their line number.
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "DemoScript.h"

using VeskDemo::readScriptLine;
using VeskDemo::ScriptReader;

// Feeds single lines to readScriptLine and one whole stream to ScriptReader, and checks the result
// each gives back: a line number with either a call or an error. A call is one flat record, and
// each kind of call puts its argument into its own members: text, target, seconds or the share
// options. Good and bad lines run through tables, so a new rule usually needs just a new row. The
// last tests cover nesting depth and the numbering of lines across skipped ones.
TEST(DemoScriptTest, GoodLinesGiveTheCallAndItsArgument) {
  struct Case {
    std::string line;
    std::string call;
    std::string text;
  };
  // What a missing argument becomes depends on the call: accountBind gets "{}", while getUserInfo
  // and accountLogout get an empty text. The row with leading spaces and a trailing carriage
  // return shows that white space around the object does no harm.
  const std::vector<Case> cases = {
      // An object goes to the SDK as its compact text, members in the script's order.
      {R"({"call":"pay","arg":{ "productId": "gold_60", "amount": 600, "extra": {"b":1,"a":[]} }})",
       "pay", R"({"productId":"gold_60","amount":600,"extra":{"b":1,"a":[]}})"},
      // A text goes as it is, even when it is not JSON (the SDK judges it).
      {R"({"call":"accountLogin","arg":"{\"accountType\":\"1\"}"})", "accountLogin",
       R"({"accountType":"1"})"},
      {R"({"call":"onEnterGame","arg":"abc"})", "onEnterGame", "abc"},
      {R"({"arg":"","call":"socialShare"})", "socialShare", ""},
      // No "arg", or null: an empty object.
      {R"({"call":"accountBind"})", "accountBind", "{}"},
      {R"({"call":"accountDelete","arg":null})", "accountDelete", "{}"},
      {R"({"call":"getUserInfo"})", "getUserInfo", ""},
      {"  {\"call\":\"accountLogout\"}\r", "accountLogout", ""},
      {R"({"call":"openURL","arg":"vesk1001://callback?x=1"})", "openURL",
       "vesk1001://callback?x=1"},
      {R"({"call":"note","arg":"登录之前"})", "note", "登录之前"},
  };
  for (const auto& c : cases) {
    // The reader cannot know the position of a lone line, so the caller's number must come back
    // both in the result and in the call inside it.
    const auto read = readScriptLine(c.line, 4);
    // An assertion, not an expectation, because the checks below dereference the call. It ends the
    // whole test, so later rows do not run after a failure here.
    ASSERT_TRUE(read.call.has_value()) << c.line << " -> " << read.error.value_or("");
    EXPECT_FALSE(read.error.has_value()) << c.line;
    EXPECT_EQ(read.line, 4);
    EXPECT_EQ(read.call->line, 4);
    EXPECT_EQ(read.call->call, c.call) << c.line;
    EXPECT_EQ(read.call->text, c.text) << c.line;
  }
}

// For "tap" the whole argument is the target and the text stays empty. For "type" the "field"
// member becomes the target and "text" the text, which may be empty, whereas an empty field is a
// bad line.
TEST(DemoScriptTest, ThePlayersActionsNameTheirTargetApartFromTheTextTyped) {
  const struct {
    std::string line, call, target, text;
  } cases[] = {
      {R"({"call":"tap","arg":"loginBtn"})", "tap", "loginBtn", ""},
      {R"({"call":"tap","arg":"其他账号登录"})", "tap", "其他账号登录", ""},
      {R"({"call":"type","arg":{"text":"Secret 1","field":"passwordField"}})", "type",
       "passwordField", "Secret 1"},
      {R"({"call":"type","arg":{"field":"请输入账号","text":""}})", "type", "请输入账号", ""},
      {R"({"call":"show"})", "show", "", ""},
  };
  for (const auto& c : cases) {
    const auto read = readScriptLine(c.line, 1);
    ASSERT_TRUE(read.call.has_value()) << c.line << " -> " << read.error.value_or("");
    EXPECT_EQ(read.call->call, c.call);
    EXPECT_EQ(read.call->target, c.target) << c.line;
    EXPECT_EQ(read.call->text, c.text) << c.line;
  }
}

TEST(DemoScriptTest, WaitAndShareOptionsReadTheirOwnArguments) {
  auto wait = readScriptLine(R"({"call":"wait","arg":2.5})", 1);
  ASSERT_TRUE(wait.call);
  EXPECT_DOUBLE_EQ(wait.call->seconds, 2.5);
  wait = readScriptLine(R"({"call":"wait"})", 1);
  ASSERT_TRUE(wait.call);
  // Leaving the argument out is allowed and gives the default, while an argument of the wrong
  // kind, such as "5" in quotes, makes the line bad.
  EXPECT_DOUBLE_EQ(wait.call->seconds, VeskDemo::kDefaultWaitSeconds);

  auto share = readScriptLine(
      R"({"call":"socialShareWithOptions","arg":{"platform":1,"text":"Come play","url":"https://example.com/g"}})",
      1);
  ASSERT_TRUE(share.call);
  EXPECT_EQ(share.call->sharePlatform, 1);
  EXPECT_EQ(share.call->shareText, "Come play");
  EXPECT_EQ(share.call->shareUrl, "https://example.com/g");

  // Any integer platform is passed on (the SDK answers unsupported ones); members may be missing.
  share = readScriptLine(R"({"call":"socialShareWithOptions","arg":{"platform":-3}})", 1);
  ASSERT_TRUE(share.call);
  EXPECT_EQ(share.call->sharePlatform, -3);
  // A missing member stays unset instead of turning into an empty text, so the two can be told
  // apart.
  EXPECT_FALSE(share.call->shareText);
  EXPECT_FALSE(share.call->shareUrl);
}

TEST(DemoScriptTest, BadLinesAreReportedWithTheReason) {
  struct Case {
    std::string line;
    std::string reason;  // a part of the error text
  };
  // Names are matched with their case, so "Pay" is unknown, and a misspelt member such as "args"
  // is reported, not ignored. 1e999 is larger than a double can hold, so it already fails as JSON
  // and never gets as far as the check on seconds. The platform 18446744073709551615 is 2^64 - 1,
  // too large for any signed 64-bit integer.
  const std::vector<Case> cases = {
      {"not json", "not valid JSON"},
      {R"({"call":"pay")", "not valid JSON"},
      {"{\"call\":\"pay\",\"arg\":\"\xff\"}", "not valid JSON"},  // not UTF-8
      {R"({"call":"wait","arg":1e999})", "not valid JSON"},
      {R"([{"call":"pay"}])", "not a JSON object"},
      {R"("pay")", "not a JSON object"},
      {R"({"arg":{}})", R"(no "call" text)"},
      {R"({"call":7})", R"(no "call" text)"},
      {R"({"call":"pai"})", R"(unknown call "pai")"},
      {R"({"call":"Pay"})", R"(unknown call "Pay")"},
      {R"({"call":"pay","args":{}})", R"(unknown member "args")"},
      {R"({"call":"pay","arg":[1]})", R"("pay" takes a JSON object or a text)"},
      {R"({"call":"pay","arg":5})", R"("pay" takes a JSON object or a text)"},
      {R"({"call":"getUserInfo","arg":"x"})", R"("getUserInfo" takes no "arg")"},
      {R"({"call":"updateUserInfo","arg":{}})", R"("updateUserInfo" takes no "arg")"},
      {R"({"call":"wait","arg":-1})", R"("wait" takes a number of seconds)"},
      {R"({"call":"wait","arg":601})", R"("wait" takes a number of seconds)"},
      {R"({"call":"wait","arg":"5"})", R"("wait" takes a number of seconds)"},
      {R"({"call":"openURL"})", R"("openURL" takes a text)"},
      {R"({"call":"note","arg":{}})", R"("note" takes a text)"},
      {R"({"call":"socialShareWithOptions","arg":"hi"})", R"("socialShareWithOptions" takes)"},
      {R"({"call":"socialShareWithOptions","arg":{"platform":"1"}})",
       R"("socialShareWithOptions" takes)"},
      {R"({"call":"socialShareWithOptions","arg":{"platform":18446744073709551615}})",
       R"("socialShareWithOptions" takes)"},
      {R"({"call":"socialShareWithOptions","arg":{"url":5}})", R"("socialShareWithOptions" takes)"},
      {R"({"call":"socialShareWithOptions","arg":{"colour":"red"}})",
       R"("socialShareWithOptions" takes)"},
      // The player's hands need something to act on: a name that no control can have is bad.
      {R"({"call":"tap"})", R"("tap" takes a control's name or title)"},
      {R"({"call":"tap","arg":""})", R"("tap" takes a control's name or title)"},
      {R"({"call":"tap","arg":{"name":"loginBtn"}})", R"("tap" takes a control's name)"},
      {R"({"call":"type","arg":"accountField"})", R"("type" takes {"field": name, "text": text})"},
      {R"({"call":"type","arg":{"field":"accountField"}})", R"("type" takes {"field")"},
      {R"({"call":"type","arg":{"field":"","text":"abc"}})", R"("type" takes {"field")"},
      {R"({"call":"type","arg":{"field":"accountField","text":5}})", R"("type" takes {"field")"},
      {R"({"call":"type","arg":{"field":"a","text":"b","enter":true}})",
       R"("type" takes {"field")"},
      {R"({"call":"show","arg":"AutoLoginController"})", R"("show" takes no "arg")"},
      {R"({"call":"typeSmsCode","arg":{"field":"codeField"}})", R"("typeSmsCode" takes {"field")"},
      {R"({"call":"typeSmsCode","arg":{"field":"codeField","phone":""}})",
       R"("typeSmsCode" takes {"field": name, "phone": number})"},
      {R"({"call":"typeSmsCode","arg":{"field":"codeField","text":"1"}})",
       R"("typeSmsCode" takes {"field")"},
  };
  for (const auto& c : cases) {
    const auto read = readScriptLine(c.line, 9);
    EXPECT_FALSE(read.call.has_value()) << c.line;
    ASSERT_TRUE(read.error.has_value()) << c.line;
    // Looks for the reason anywhere in the message, so a row may give just the beginning of a
    // longer text.
    EXPECT_NE(read.error->find(c.reason), std::string::npos) << c.line << " -> " << *read.error;
    EXPECT_EQ(read.line, 9);
  }
}

// A text of `levels` nested objects {"a":{"a":...1...}}.
std::string nestedObjects(std::size_t levels) {
  // Built in a loop, so the helper itself needs no deep stack. Two levels give {"a":{"a":1}}, and
  // zero levels give a bare 1.
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += R"({"a":)";
  return text + "1" + std::string(levels, '}');
}

// However deep a line is nested, reading it neither recurses nor crashes: a line deeper than any
// real script is a bad line, and a deep but reasonable argument still goes through whole.
TEST(DemoScriptTest, DeeplyNestedLinesAreBadLinesAndReasonableDepthsAreRead) {
  for (const std::size_t levels : {300, 24000, 200000}) {
    const auto read = readScriptLine(R"({"call":"pay","arg":)" + nestedObjects(levels) + "}", 2);
    EXPECT_FALSE(read.call.has_value()) << levels;
    EXPECT_EQ(read.error.value_or(""), "not valid JSON (nested deeper than 256 levels)") << levels;
  }
  // Arrays count towards the depth as well, and the depth is reported ahead of the "not a JSON
  // object" that a shallow array gets.
  const auto deep = readScriptLine(std::string(24000, '[') + std::string(24000, ']'), 3);
  EXPECT_EQ(deep.error.value_or(""), "not valid JSON (nested deeper than 256 levels)");

  // 200 levels plus the outer object make 201, below the limit of 256.
  const std::string arg = nestedObjects(200);
  const auto read = readScriptLine(R"({"call":"pay","arg":)" + arg + "}", 4);
  ASSERT_TRUE(read.call.has_value()) << read.error.value_or("");
  // The helper writes no spaces, so the compact text must equal the argument character for
  // character.
  EXPECT_EQ(read.call->text, arg);
}

TEST(DemoScriptTest, ReaderSkipsBlankAndCommentLinesAndKeepsLineNumbers) {
  std::istringstream script(
      "\xEF\xBB\xBF{\"call\":\"getUserInfo\"}\n"  // byte-order mark before the first line
      "\n"
      "   \t\n"
      "# a comment\n"
      "  # an indented comment\n"
      "{\"call\":\"pai\"}\r\n"
      "{\"call\":\"wait\",\"arg\":0}\n"
      "{broken\n"
      "{\"call\":\"note\",\"arg\":\"last line, no newline\"}");
  ScriptReader reader(script);
  std::vector<std::string> seen;
  // A bad line is returned like a good one and does not stop the reading; an empty result ends the
  // loop.
  while (auto line = reader.next()) {
    // Folds each result into one text; a "?" would mean that it held neither a call nor an error.
    seen.push_back(std::to_string(line->line) + " " +
                   (line->call ? line->call->call : "error: " + line->error.value_or("?")));
  }
  // The jump from 1 to 6 shows that the four skipped lines are still counted. Bytes count from 1:
  // in "{broken" the brace is byte 1 and the unexpected "b" is byte 2.
  const std::vector<std::string> expected = {
      "1 getUserInfo", "6 error: unknown call \"pai\"",
      "7 wait",        "8 error: not valid JSON (at byte 2)",
      "9 note",
  };
  EXPECT_EQ(seen, expected);
}
