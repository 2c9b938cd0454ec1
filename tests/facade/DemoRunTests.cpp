// The demo game's binary end to end, against its in-process servers: what a tool reading its
// standard output gets, what a developer reading its log file finds, and how it takes a bad script.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/JSONText.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs vesk-demo with its standard output and standard error kept in files of a temporary folder.
class DemoRun : public ::testing::Test {
 protected:
  struct Result {
    int status = -1;  // exit status (128 + signal when it was killed)
    std::string out;
    std::string err;
  };

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vesk-demo-run-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  fs::path file(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
    return folder_ / name;
  }

  Result run(const std::string& arguments) {
    const auto out = folder_ / "stdout", err = folder_ / "stderr";
    const std::string command =
        "'" VESK_DEMO_BINARY "' " + arguments + " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    Result result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(out);
    result.err = readFile(err);
    return result;
  }

  // The JSON lines of a --json run's standard output; a failure for each line that is not one.
  static std::vector<Json> jsonLines(const Result& result) {
    std::vector<Json> lines;
    for (const auto& line : linesOf(result.out)) {
      auto value = VeskPlatform::JSONText::parse(line);
      EXPECT_TRUE(value.is_object() && value.contains("kind")) << "not a JSON line: " << line;
      lines.push_back(std::move(value));
    }
    return lines;
  }

  static bool has(const std::vector<Json>& lines, const std::string& kind,
                  const std::string& name) {
    for (const auto& line : lines) {
      if (line.value("kind", "") == kind && line.value("name", "") == name) return true;
    }
    return false;
  }

  fs::path folder_;
};

// The SDK prints a few lines of its own to standard output; a --json run keeps them off the demo's
// lines, so a tool can read every line of it.
TEST_F(DemoRun, JsonOutputHoldsOnlyJsonLines) {
  const auto result = run("--json");
  EXPECT_EQ(result.status, 0) << result.err;
  const auto lines = jsonLines(result);
  EXPECT_TRUE(has(lines, "callback", "onInitNotifierSuccess"));
  EXPECT_TRUE(has(lines, "callback", "onAccountLoginSuccess"));
  EXPECT_TRUE(has(lines, "returns", "getUserInfo"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().value("text", ""), "finished");
}

// The demo starts the SDK as a game should, initialisation first, so the lines the launch hook
// logs (the default logger's) reach the log file like every other line.
TEST_F(DemoRun, LaunchFollowsInitialisationAndItsLogLinesReachTheLogFile) {
  const auto result = run("--json --keep");
  EXPECT_EQ(result.status, 0) << result.err;
  const auto lines = jsonLines(result);
  std::vector<std::string> calls;
  for (const auto& line : lines) {
    if (line.value("kind", "") == "call") calls.push_back(line.value("name", ""));
  }
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "sdkInitialize");
  EXPECT_EQ(calls[1], "application:didFinishLaunchingWithOptions");

  const std::string kept = "kept the app's folder ";
  ASSERT_FALSE(lines.empty());
  const std::string last = lines.back().value("text", "");
  ASSERT_EQ(last.rfind(kept, 0), 0u) << last;
  const fs::path app = last.substr(kept.size());
  ASSERT_EQ(app.filename().string().rfind("vesk-demo-", 0), 0u) << app;
  ASSERT_TRUE(fs::is_directory(app)) << app;
  const std::string log = readFile(app / "root/Documents/DaduDID/Log/dadudid.log");
  fs::remove_all(app);

  std::vector<std::string> labels;
  for (const auto& line : linesOf(log)) {
    const auto record = VeskPlatform::JSONText::parse(line);
    ASSERT_TRUE(record.is_object()) << line;
    labels.push_back(record.value("label", ""));
  }
  EXPECT_NE(std::find(labels.begin(), labels.end(), "DaduDID.Default"), labels.end()) << log;
  EXPECT_NE(std::find(labels.begin(), labels.end(), "DaduDID.Tracking"), labels.end()) << log;
}

// A script line nested far deeper than any real script is reported as a bad line and the script
// goes on; the game's control characters never reach the terminal raw.
TEST_F(DemoRun, DeepScriptLinesAreBadLinesAndControlCharactersAreEscaped) {
  std::string deep;
  for (int i = 0; i < 24000; ++i) deep += R"({"a":)";
  deep += "1" + std::string(24000, '}');
  const auto script = file("script.jsonl", R"({"call":"pay","arg":)" + deep + "}\n" +
                                               R"({"call":"note","arg":"a\nb\u001b[2J"})" + "\n" +
                                               R"({"call":"getUserInfo"})" + "\n");
  const auto result = run("--script '" + script.string() + "'");
  EXPECT_EQ(result.status, 1) << result.err;  // bad lines were skipped; no crash
  const auto lines = linesOf(result.out);
  const auto at = [&](const std::string& text) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  };
  const int skipped = at("skipped   line 1: not valid JSON (nested deeper than 256 levels)");
  const int note = at(R"(note      a\nb\u001b[2J)");
  const int call = at("call      getUserInfo");
  EXPECT_GE(skipped, 0) << result.out;
  EXPECT_GT(note, skipped) << result.out;
  EXPECT_GT(call, note) << result.out;
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
  EXPECT_NE(at("1 bad script line(s) skipped"), -1) << result.out;
}

// The player's hands act on what is shown: with no SDK page up, a tap or a typed text has nothing
// to act on, nor an answer in a share dialog never shown, and each is a bad line that names what
// is missing and where; the run goes on.
TEST_F(DemoRun, ScreenActionsOnWhatIsNotShownAreBadLines) {
  const auto script =
      file("script.jsonl", R"({"call":"show"})"
                           "\n"
                           R"({"call":"tap","arg":"loginBtn"})"
                           "\n"
                           R"({"call":"type","arg":{"field":"accountField","text":"x"}})"
                           "\n"
                           R"({"call":"shareDialog","arg":"post"})"
                           "\n"
                           R"({"call":"getUserInfo"})"
                           "\n");
  const auto result = run("--json --script '" + script.string() + "'");
  EXPECT_EQ(result.status, 1) << result.err;
  const auto lines = jsonLines(result);
  std::vector<std::string> errors;
  bool outlined = false;
  for (const auto& line : lines) {
    if (line.value("kind", "") == "skipped") errors.push_back(line.value("error", ""));
    if (line.value("kind", "") == "outline") {
      outlined = line.value("page", "") == "GameViewController" && line["lines"].is_array() &&
                 !line["lines"].empty();
    }
  }
  EXPECT_TRUE(outlined) << result.out;
  const std::vector<std::string> expected = {
      R"(nothing named "loginBtn" is shown on GameViewController)",
      R"(nothing named "accountField" is shown on GameViewController)",
      "no share dialog was shown"};
  EXPECT_EQ(errors, expected);
  EXPECT_TRUE(has(lines, "returns", "getUserInfo"));
}

// The China session: the returning player's banner verifies the session, the game hears of the
// login before it buys, the purchase is credited as a China order, and every page shown is drawn.
TEST_F(DemoRun, ChinaSessionLogsInThroughTheBannerThenBuysAndDrawsThePages) {
  const auto pictures = folder_ / "pictures";
  const auto result = run("--region domestic --json --snapshots '" + pictures.string() + "'");
  EXPECT_EQ(result.status, 0) << result.err;
  const auto lines = jsonLines(result);
  std::vector<std::string> story;  // what happened, in order
  std::vector<std::string> drawn;
  for (const auto& line : lines) {
    const std::string kind = line.value("kind", "");
    if (kind == "page" || kind == "callback") story.push_back(kind + " " + line.value("name", ""));
    if (kind == "toast") story.push_back("toast " + line.value("text", ""));
    if (kind == "picture") drawn.push_back(fs::path(line.value("path", "")).filename().string());
    if (kind == "demo" && line.value("text", "").rfind("server ledger: china order", 0) == 0) {
      story.push_back("ledger");
    }
  }
  // In this order; the banner closing, the game's callback and the toast may come in one frame.
  const std::vector<std::string> expected = {
      "callback onInitNotifierSuccess", "page AutoLoginController",
      "callback onAccountLoginSuccess", "callback onPaySuccessWithResult", "ledger"};
  auto at = story.begin();
  for (const auto& step : expected) {
    at = std::find(at, story.end(), step);
    ASSERT_NE(at, story.end()) << step << " missing or out of order in\n" << result.out;
  }
  for (const std::string step : {"toast 登录成功", "page GameViewController"}) {
    EXPECT_EQ(std::count(story.begin(), story.end(), step), 1) << step << "\n" << result.out;
  }
  ASSERT_EQ(drawn, std::vector<std::string>{"01-AutoLoginController.png"});
  EXPECT_GT(fs::file_size(pictures / drawn[0]), 0u);
}

// The example script of a new China player on the default road: the carrier's authorisation page
// shows over the SDK's page, the player ticks its box and presses its login button, the carrier
// (the demo) hands over a token, and the auto-login banner completes the login for the game. The
// token is never printed.
TEST_F(DemoRun, ANewChinaPlayerLogsInByTheCarriersOneClickLogin) {
  const auto result =
      run("--region domestic --json --script '" VESK_DEMO_SCRIPTS "/new-player-one-click.jsonl'");
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> story;
  for (const auto& line : jsonLines(result)) {
    const std::string kind = line.value("kind", "");
    if (kind == "page" || kind == "callback") story.push_back(kind + " " + line.value("name", ""));
    if (kind == "partner" && line.value("kit", "") == "CarrierLogin") {
      story.push_back("carrier " + line.value("call", ""));
    }
    if (kind == "player") story.push_back("player " + line.value("action", ""));
  }
  const std::vector<std::string> expected = {"callback onInitNotifierSuccess",
                                             "carrier presentAuthPage",
                                             "page CarrierAuthPage",
                                             "player tap",
                                             "player tap",
                                             "carrier loginFinished",
                                             "carrier dismissAuthPage",
                                             "page AutoLoginController",
                                             "callback onAccountLoginSuccess"};
  auto at = story.begin();
  for (const auto& step : expected) {
    at = std::find(at, story.end(), step);
    ASSERT_NE(at, story.end()) << step << " missing or out of order in\n" << result.out;
    ++at;
  }
  EXPECT_EQ(std::count(story.begin(), story.end(), "callback onAccountLoginFailureWithResult"), 0);
  EXPECT_EQ(result.out.find("demo-carrier-token"), std::string::npos);
}

// The shipped SMS script: a new China player asks for a code on the quick-login tab, types the
// code the servers texted (never printed) and logs in; the banner completes the login with the
// game. Without the in-process servers there is no SMS to read, and the line says so.
TEST_F(DemoRun, NewPlayerLogsInBySmsCodeOnThePhoneTab) {
  const std::string script = VESK_DEMO_SCRIPTS "/new-player-sms.jsonl";
  const auto result = run("--region domestic --json --script '" + script + "'");
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> story;
  std::string typedCode;
  for (const auto& line : jsonLines(result)) {
    const std::string kind = line.value("kind", "");
    if (kind == "page" || kind == "callback") story.push_back(kind + " " + line.value("name", ""));
    if (kind == "toast") story.push_back("toast " + line.value("text", ""));
    if (kind == "player") {
      story.push_back("player " + line.value("action", "") + " " + line.value("target", ""));
      if (line.value("target", "") == "codeField") typedCode = line.value("text", "");
    }
  }
  const std::vector<std::string> expected = {
      "page LoginNaviController",       "player type phoneField",        "player tap 获取验证码",
      "toast 验证码已发送，请注意查收", "player type codeField",         "player tap 登录",
      "page AutoLoginController",       "callback onAccountLoginSuccess"};
  auto at = story.begin();
  for (const auto& step : expected) {
    at = std::find(at, story.end(), step);
    ASSERT_NE(at, story.end()) << step << " missing or out of order in\n" << result.out;
  }
  // Six bullets: the code is typed, not shown.
  EXPECT_EQ(typedCode, "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2");

  // A number the servers sent nothing to: the line is a bad one, no code is made up.
  const auto none =
      run("--region domestic --json --script '" +
          file("sms.jsonl",
               R"({"call":"accountLogin","arg":{}})"
               "\n"
               R"({"call":"tap","arg":"其他类型账号登录/注册"})"
               "\n"
               R"({"call":"typeSmsCode","arg":{"field":"codeField","phone":"13900139501"}})"
               "\n")
              .string() +
          "'");
  EXPECT_EQ(none.status, 1);
  std::vector<std::string> errors;
  for (const auto& line : jsonLines(none)) {
    if (line.value("kind", "") == "skipped") errors.push_back(line.value("error", ""));
  }
  EXPECT_EQ(errors, std::vector<std::string>{"no SMS code was sent to 13900139501"}) << none.out;
}

// A player who quits while the account-switching page is up ends the process with the SDK's pages
// still alive (the auto-login banner under the switching page): they are released during the
// process's exit, and the process still ends normally.
TEST_F(DemoRun, QuittingOnTheAccountSwitchingPageEndsTheProcessNormally) {
  const auto script = file("switch.jsonl", R"({"call":"accountLogin","arg":{}}
{"call":"tap","arg":"其他类型账号登录/注册"}
{"call":"tap","arg":"其他账号登录"}
{"call":"type","arg":{"field":"accountField","text":"13900139000"}}
{"call":"type","arg":{"field":"passwordField","text":"vesk2026"}}
{"call":"tap","arg":"agreeBtn"}
{"call":"tap","arg":"登录"}
{"call":"wait","arg":10}
{"call":"accountLogin","arg":{}}
{"call":"tap","arg":"btnChange"}
{"call":"show"}
)");
  const auto result = run("--region domestic --json --script '" + script.string() + "'");
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> pages;
  for (const auto& line : jsonLines(result)) {
    if (line.value("kind", "") == "page") pages.push_back(line.value("name", ""));
  }
  ASSERT_FALSE(pages.empty()) << result.out;
  EXPECT_EQ(pages.back(), "ChangeAccountController") << result.out;
  EXPECT_EQ(std::count(pages.begin(), pages.end(), "AutoLoginController"), 2) << result.out;
  ASSERT_FALSE(jsonLines(result).empty());
  EXPECT_EQ(jsonLines(result).back().value("text", ""), "finished") << result.out;
}

// The shipped switching script: a player with two remembered accounts taps "切换账号" on the
// banner of the second, picks the first from the switching page's list and logs in with it; the
// game hears of the second account's login only through the first's banner.
TEST_F(DemoRun, APlayerSwitchesAccountOnTheSwitchingPage) {
  const auto result = run("--region domestic --json --script '" VESK_DEMO_SCRIPTS
                          "/switch-account-domestic.jsonl'");
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> story;
  std::string userInfo;
  for (const auto& line : jsonLines(result)) {
    const std::string kind = line.value("kind", "");
    if (kind == "page" || kind == "callback") story.push_back(kind + " " + line.value("name", ""));
    if (kind == "player") {
      story.push_back("player " + line.value("action", "") + " " + line.value("target", ""));
    }
    if (kind == "returns" && line.value("name", "") == "getUserInfo") userInfo = line.dump();
    EXPECT_NE(kind, "skipped") << line.dump();
  }
  const std::vector<std::string> expected = {"callback onAccountLoginSuccess",
                                             "callback onAccountLogoutSuccess",
                                             "player type accountField",
                                             "page AutoLoginController",
                                             "player tap btnChange",
                                             "page ChangeAccountController",
                                             "player tap historyBtn",
                                             "player tap historyRow.1",
                                             "player tap agreeBtn",
                                             "player tap loginBtn",
                                             "page AutoLoginController",
                                             "callback onAccountLoginSuccess"};
  auto at = story.begin();
  for (const auto& step : expected) {
    at = std::find(at, story.end(), step);
    ASSERT_NE(at, story.end()) << step << " missing or out of order in\n" << result.out;
    ++at;
  }
  EXPECT_EQ(std::count(story.begin(), story.end(), "callback onAccountLoginSuccess"), 2)
      << result.out;
  EXPECT_EQ(std::count(story.begin(), story.end(), "callback onAccountLoginFailureWithResult"), 0);
}

// The default sessions run with every module linked: each partner the flavour starts is told of
// the session's steps right after the call that made them (China: the login, once the demo has
// let the union platform and the OSDK start, the role, the login into the game and the purchase;
// Global: the Naver login's start and the Facebook share, which the player posts and the game hears
// of), and no key or secret of the sample app is printed.
TEST_F(DemoRun, DefaultSessionsPrintWhatEachPartnerIsSent) {
  struct Case {
    const char* flags;
    std::vector<std::string> story;  // in this order, other lines between
    std::vector<std::string> secrets;
  };
  const std::vector<Case> cases = {
      {"--json",
       {"call sdkInitialize", "partner Naver setConsumerKey", "partner Naver setConsumerSecret",
        "partner Naver setServiceUrlScheme", "callback onAccountLoginSuccess",
        "callback onPaySuccessWithResult", "call socialShare", "partner FacebookShare show",
        "player post", "callback onSocialShareSuccess"},
       {"demo-naver-secret"}},
      {"--json --region domestic",
       {"callback onInitNotifierSuccess", "partner Reyun initWithAppKey",
        "partner UnionPlatform startConfig", "partner SolarEngine startWithAppKey",
        "partner OSDK startOSDK", "partner UnionPlatform trackLoginRequest",
        "callback onAccountLoginSuccess", "partner UnionPlatform trackLoginResult",
        "partner OSDK onAccountLogin", "call onCreateRole", "partner Reyun registerWithAccountId",
        "partner SolarEngine trackRegister", "call onEnterGame", "partner Reyun loginWithAccountId",
        "partner SolarEngine trackLogin", "call pay", "partner Reyun payment",
        "partner SolarEngine trackIAP"},
       {"demo-reyun-key", "demo-solar-key"}},
  };
  for (const auto& c : cases) {
    const auto result = run(c.flags);
    EXPECT_EQ(result.status, 0) << c.flags << "\n" << result.err;
    std::vector<std::string> story;
    for (const auto& line : jsonLines(result)) {
      const std::string kind = line.value("kind", "");
      if (kind == "partner") {
        story.push_back(kind + " " + line.value("kit", "") + " " + line.value("call", ""));
      } else if (kind == "call" || kind == "callback") {
        story.push_back(kind + " " + line.value("name", ""));
      } else if (kind == "player") {
        story.push_back(kind + " " + line.value("action", ""));
      }
    }
    auto at = story.begin();
    for (const auto& step : c.story) {
      at = std::find(at, story.end(), step);
      ASSERT_NE(at, story.end()) << c.flags << ": " << step << " missing or out of order in\n"
                                 << result.out;
    }
    for (const auto& secret : c.secrets) {
      EXPECT_EQ(result.out.find(secret), std::string::npos) << c.flags << ": " << secret;
    }
    // The game's role carries the player's account id, "cpUid" of getUserInfo's answer (a number
    // in the Global flavour, passed as its decimal text), and the partners that take the role's
    // uid as the account are sent it.
    std::string accountId;
    std::vector<std::string> roleUids, partnerAccounts;
    for (const auto& line : jsonLines(result)) {
      const std::string kind = line.value("kind", ""), name = line.value("name", "");
      if (kind == "returns" && name == "getUserInfo") {
        const auto info = VeskPlatform::JSONText::parse(line.value("value", ""));
        const auto cpUid = info.is_object() ? info.find("cpUid") : info.end();
        if (cpUid != info.end())
          accountId = cpUid->is_string() ? cpUid->get<std::string>() : cpUid->dump();
      } else if (kind == "call" && (name == "onCreateRole" || name == "onEnterGame")) {
        const auto role = VeskPlatform::JSONText::parse(line.value("arg", ""));
        roleUids.push_back(role.is_object() ? role.value("uid", "<none>") : "<not an object>");
      } else if (kind == "partner" && line.value("kit", "") == "Reyun" &&
                 line.value("call", "").find("WithAccountId") != std::string::npos) {
        partnerAccounts.push_back(line["args"].value("accountId", "<none>"));
      }
    }
    ASSERT_NE(accountId, "") << c.flags;
    ASSERT_NE(accountId, "0") << c.flags;
    EXPECT_EQ(roleUids, std::vector<std::string>(2, accountId)) << c.flags;
    if (std::string(c.flags).find("domestic") != std::string::npos) {
      EXPECT_EQ(partnerAccounts, std::vector<std::string>(2, accountId)) << c.flags;
    }
    // The host starts the data-reporting module; the entry into the game reaches the upload
    // server as an account login and a role login, after the client's own connection message.
    ASSERT_NE(std::find(story.begin(), story.end(), "call initThirdPart"), story.end()) << c.flags;
    std::string store;
    for (const auto& line : jsonLines(result)) {
      const std::string text = line.value("text", "");
      if (line.value("kind", "") == "demo" && text.rfind("reporting store: ", 0) == 0) store = text;
    }
    for (const char* type : {"device.connect 1", "account.login 1", "role.login 1"}) {
      EXPECT_NE(store.find(type), std::string::npos) << c.flags << ": " << type << " in " << store;
    }
    EXPECT_EQ(store.find("still waiting"), std::string::npos) << c.flags << ": " << store;
  }
}

}  // namespace
