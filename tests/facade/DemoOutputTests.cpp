// The demo game's output: what its readable and JSON lines show of the game's values, and how it
// copes with values and tracked-event files that are nested far deeper than any real document.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DemoOutput.h"
#include "TrackedEvents.h"
#include "platform/foundation/JSONText.h"
#include "support/TestApp.h"

namespace {

using VeskDemo::DemoOutput;

// A DemoOutput writing into memory; lines() gives what it printed so far.
class CapturedOutput {
 public:
  explicit CapturedOutput(DemoOutput::Format format)
      : file_(open_memstream(&buffer_, &size_)), output_(format, file_) {}
  ~CapturedOutput() {
    std::fclose(file_);
    std::free(buffer_);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  DemoOutput& operator*() { return output_; }
  DemoOutput* operator->() { return &output_; }

  std::string text() {
    std::fflush(file_);
    return std::string(buffer_, size_);
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    const std::string all = text();
    std::size_t start = 0;
    for (auto end = all.find('\n'); end != std::string::npos; end = all.find('\n', start)) {
      out.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    EXPECT_EQ(start, all.size()) << "output does not end with a whole line";
    return out;
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
  DemoOutput output_;
};

// A text of `levels` nested arrays holding one object with a token.
std::string deepArrays(std::size_t levels) {
  return std::string(levels, '[') + R"({"token":"t-secret"})" + std::string(levels, ']');
}

struct ShownCase {
  std::string value;  // what the game handed over
  std::string shown;  // how a readable line shows it
  // How a line that redacts nothing (a note, a skipped line's reason) shows it, when it differs.
  std::string shownWhole = "";
};

// Control characters in the game's values would break a readable line or drive the terminal:
// they are shown escaped; everything else is shown as it is.
const std::vector<ShownCase> kShownCases = {
    {"a\nb", R"(a\nb)"},
    {"tab\there\r", R"(tab\there\r)"},
    {"\x1b[2J\x1b]0;title\x07", R"(\u001b[2J\u001b]0;title\u0007)"},
    {std::string("nul\0end", 7), R"(nul\u0000end)"},
    {"del\x7f", R"(del\u007f)"},
    {"\xC2\x9B"
     "31m \xC2\x85",
     R"(\u009b31m \u0085)"},  // C1 controls, as UTF-8
    {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
    {"登录 café \xC2\xA0 ok", "登录 café \xC2\xA0 ok"},
    {R"({"a":"x\ny","b":"\\"})", R"({"a":"x\ny","b":"\\"})"},  // JSON escapes stay as written
    // A JSON text's secrets are redacted where the game's texts and the SDK's answers are shown.
    {R"({"token":"t","note":"a\u001bb"})", R"({"token":"<redacted>","note":"a\u001bb"})",
     R"({"token":"t","note":"a\u001bb"})"},
};

TEST(DemoOutputTest, ReadableLinesShowControlCharactersEscaped) {
  for (const auto& c : kShownCases) {
    CapturedOutput out(DemoOutput::Format::text);
    out->call("pay", c.value);
    out->callback("onPayFailureWithResult", c.value);
    out->returned("getUserInfo", c.value);
    out->note(c.value);
    out->skipped(3, c.value);
    out->toast(c.value);  // a server's message, as the SDK's overlay shows it
    const auto lines = out.lines();
    ASSERT_EQ(lines.size(), 6u) << c.shown;
    const std::string whole = c.shownWhole.empty() ? c.shown : c.shownWhole;
    const std::vector<std::string> ends = {
        "call      pay " + c.shown,   "callback  onPayFailureWithResult " + c.shown,
        "returns   getUserInfo -> " + c.shown, "note      " + whole,
        "skipped   line 3: " + whole, "toast     " + whole};
    for (std::size_t i = 0; i < ends.size(); ++i) {
      const auto& line = lines[i];
      EXPECT_TRUE(line.size() >= ends[i].size() &&
                  line.compare(line.size() - ends[i].size(), ends[i].size(), ends[i]) == 0)
          << line << "\n  should end with " << ends[i];
    }
  }
}

TEST(DemoOutputTest, JsonLinesCarryTheGameValuesAsJsonTexts) {
  for (const auto& c : kShownCases) {
    CapturedOutput out(DemoOutput::Format::json);
    out->call("pay", c.value);
    out->note(c.value);
    const auto lines = out.lines();
    ASSERT_EQ(lines.size(), 2u) << c.shown;
    const auto call = VeskPlatform::JSONText::parse(lines[0]);
    const auto note = VeskPlatform::JSONText::parse(lines[1]);
    ASSERT_TRUE(call.is_object()) << lines[0];
    ASSERT_TRUE(note.is_object()) << lines[1];
    const std::string valid = VeskPlatform::JSONText::validUtf8(c.value);
    EXPECT_EQ(note.value("text", ""), valid);
    if (c.value.find("token") == std::string::npos) {
      EXPECT_EQ(call.value("arg", ""), valid);
    }
  }
}

// What the screen shows: a page with its texts on one line; an outline as one readable line per
// view (indentation kept, so the tree stays readable) or as one JSON line holding its lines.
TEST(DemoOutputTest, PagesAndOutlinesOfTheScreenStayLineShaped) {
  const std::string tree = "UIView (0,0 390x340)\n  UILabel (0,0 200x30) \"欢迎\\n回来\"\n";
  CapturedOutput text(DemoOutput::Format::text);
  text->page("AutoLoginController", {"138****8000", "line\nbreak"});
  text->acted("type", "passwordField", "\xE2\x80\xA2\xE2\x80\xA2");
  text->outline("AutoLoginController", tree);
  const auto lines = text.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].substr(lines[0].find("page")),
            R"(page      AutoLoginController "138****8000" "line\nbreak")");
  EXPECT_EQ(lines[1].substr(lines[1].find("player")), "player    type passwordField \"••\"");
  EXPECT_EQ(lines[2].substr(lines[2].find("outline")), "outline   AutoLoginController");
  EXPECT_EQ(lines[3].substr(lines[3].find("outline")), "outline     UIView (0,0 390x340)");
  EXPECT_EQ(lines[4].substr(lines[4].find("outline")),
            R"(outline       UILabel (0,0 200x30) "欢迎\n回来")");

  CapturedOutput json(DemoOutput::Format::json);
  json->page("AutoLoginController", {"138****8000"});
  json->outline("AutoLoginController", tree);
  const auto records = json.lines();
  ASSERT_EQ(records.size(), 2u);
  const auto page = VeskPlatform::JSONText::parse(records[0]);
  EXPECT_EQ(page["kind"], "page");
  EXPECT_EQ(page["texts"], nlohmann::json::array({"138****8000"}));
  const auto outline = VeskPlatform::JSONText::parse(records[1]);
  EXPECT_EQ(outline["page"], "AutoLoginController");
  EXPECT_EQ(outline["lines"], nlohmann::json::array({"UIView (0,0 390x340)",
                                                     R"(  UILabel (0,0 200x30) "欢迎\n回来")"}));
}

// A JSON text nested far deeper than any real document is shown as it is: neither the redaction
// nor the line's writer walks it.
TEST(DemoOutputTest, DeeplyNestedTextsAreShownWithoutWalkingThem) {
  for (const std::size_t levels : {300, 24000, 200000}) {
    const std::string deep = deepArrays(levels);
    EXPECT_EQ(VeskDemo::redactedText(deep), deep);
    for (const auto format : {DemoOutput::Format::text, DemoOutput::Format::json}) {
      CapturedOutput out(format);
      out->call("pay", deep);
      out->callback("onPayFailureWithResult", deep);
      EXPECT_EQ(out.lines().size(), 2u);
    }
  }
  // Within the bound the secret is found at any depth.
  EXPECT_EQ(VeskDemo::redactedText(deepArrays(200)),
            std::string(200, '[') + R"({"token":"<redacted>"})" + std::string(200, ']'));
}

// A readable event line names the event and the SDK's step, then shows the whole record.
TEST(DemoOutputTest, ReadableEventLinesNameTheEventAndItsStep) {
  struct Case {
    const char* record;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {R"({"event":"sdk_login","properties":{"sdk_login_event_name":"init_start","token":"t"}})",
       R"(sdk_login init_start {"event":"sdk_login","properties":{"sdk_login_event_name":"init_start","token":"<redacted>"}})"},
      {R"({"event":"sdk_pay","properties":{"sdk_pay_event_name":"pay_start"}})",
       R"(sdk_pay pay_start {"event":"sdk_pay","properties":{"sdk_pay_event_name":"pay_start"}})"},
      {R"({"event":"sdk_pay","properties":{"sdk_login_event_name":"x"}})",
       R"(sdk_pay {"event":"sdk_pay","properties":{"sdk_login_event_name":"x"}})"},
      {R"({"event_name":"custom","properties":[]})",
       R"(custom {"event_name":"custom","properties":[]})"},
      {R"({"unreadable":"x\u001by"})", R"((unnamed) {"unreadable":"x\u001by"})"},
  };
  for (const auto& c : cases) {
    CapturedOutput out(DemoOutput::Format::text);
    out->event(nlohmann::ordered_json::parse(c.record));
    const auto lines = out.lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string end = std::string("event     ") + c.shown;
    EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(lines[0].size(), end.size())), end);
  }
}

// A partner line names the kit and the call, then shows the call's arguments on the same line
// (secrets redacted like everywhere else, control characters escaped); the JSON line carries them as members.
TEST(DemoOutputTest, PartnerLinesNameTheKitAndTheCallWithItsArguments) {
  struct Case {
    const char* record;
    const char* shown;  // the end of the readable line
    const char* args;   // the JSON line's "args"
  };
  const std::vector<Case> cases = {
      {R"({"time":"2026-01-01T00:00:00.000Z","kit":"Reyun","call":"loginWithAccountId","args":{"accountId":"u1"}})",
       R"(Reyun loginWithAccountId {"accountId":"u1"})", R"({"accountId":"u1"})"},
      {R"({"kit":"Naver","call":"setConsumerSecret","args":{"consumerSecret":"<set>"}})",
       R"(Naver setConsumerSecret {"consumerSecret":"<redacted>"})",
       R"({"consumerSecret":"<redacted>"})"},
      {R"({"kit":"OSDK","call":"onLogin","args":{"user":{"accessToken":"t-1","uid":"u1"}}})",
       R"(OSDK onLogin {"user":{"accessToken":"<redacted>","uid":"u1"}})",
       R"({"user":{"accessToken":"<redacted>","uid":"u1"}})"},
      {R"({"kit":"FacebookShare","call":"show","args":{"quote":"a\nb\u001b"}})",
       R"(FacebookShare show {"quote":"a\nb\u001b"})", R"({"quote":"a\nb\u001b"})"},
      {R"({"kit":"OSDK","call":"startOSDK"})", R"(OSDK startOSDK {})", R"({})"},
      {R"({"kit":7,"args":[]})", R"(? ? [])", R"([])"},
  };
  for (const auto& c : cases) {
    const auto record = nlohmann::json::parse(c.record);
    CapturedOutput text(DemoOutput::Format::text);
    CapturedOutput json(DemoOutput::Format::json);
    text->partner(record);
    json->partner(record);
    const auto lines = text.lines();
    ASSERT_EQ(lines.size(), 1u) << c.record;
    const std::string end = std::string("partner   ") + c.shown;
    EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(lines[0].size(), end.size())), end);
    const auto jsonLines = json.lines();
    ASSERT_EQ(jsonLines.size(), 1u) << c.record;
    const auto line = VeskPlatform::JSONText::parse(jsonLines[0]);
    EXPECT_EQ(line.value("kind", ""), "partner") << jsonLines[0];
    EXPECT_EQ(line["args"], nlohmann::json::parse(c.args)) << jsonLines[0];
    EXPECT_EQ(line.value("kit", ""), record.value("kit", nlohmann::json()).is_string()
                                         ? record["kit"].get<std::string>()
                                         : "?");
    EXPECT_EQ(text->happenings(), 1u);
  }
}

// The analytics kit stand-in's files are read line by line; a line nested too deeply to read is
// shown as unreadable text, and the events around it as usual.
TEST(DemoOutputTest, TrackedEventsShowDeepLinesAsUnreadable) {
  VeskTesting::TestApp app;
  const auto folder = std::filesystem::path(app.rootPath()) / "Library" / "Analytics";
  std::filesystem::create_directories(folder);
  const std::string deep = "{\"event\":" + std::string(24000, '[') + std::string(24000, ']') + "}";
  std::ofstream(folder / "vesk_sdk.jsonl")
      << R"({"event":"first","properties":{"accessToken":"t-1"}})"
      << "\n"
      << deep << "\n"
      << R"({"event":"last"})"
      << "\n";

  CapturedOutput out(DemoOutput::Format::json);
  VeskDemo::TrackedEvents events(*out);
  events.poll();
  const auto lines = out.lines();
  ASSERT_EQ(lines.size(), 3u);
  std::vector<nlohmann::json> shown;
  for (const auto& line : lines) shown.push_back(VeskPlatform::JSONText::parse(line)["event"]);
  EXPECT_EQ(shown[0], nlohmann::json::parse(
                          R"({"event":"first","properties":{"accessToken":"<redacted>"}})"));
  EXPECT_EQ(shown[1], nlohmann::json({{"unreadable", deep}}));
  EXPECT_EQ(shown[2], nlohmann::json({{"event", "last"}}));
}

}  // namespace
