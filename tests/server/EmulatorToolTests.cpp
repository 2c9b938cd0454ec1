// vesk-emulator, the servers program a game developer runs beside a game, as its own process: the
// flags it lists, the test player it knows, its captcha switch, and the line it prints for every
// code it sends.
#include <httplib.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/OCTool.h"
#include "VeskAPI/UtilPassport.h"
#include "support/ChildProcess.h"
#include "support/TestApp.h"

using namespace VeskAPI;
using nlohmann::json;

namespace {

constexpr const char* kTestPlayer = "13900139000";
constexpr const char* kTestPassword = "vesk2026";

bool allDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string digest(const std::string& password) {
  return OCTool::signEncode(password).value_or("");
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of a text, without their line ends.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  return out;
}

// Runs vesk-emulator with its standard output in a file of the test's folder, and speaks to it
// with the SDK's own signing helpers (the build's keys, as the tool's).
class EmulatorToolTest : public VeskTesting::AppTest {
 protected:
  void TearDown() override {
    tool.reset();
    setConfigModel(nullptr);
  }

  // Starts the tool with `flags` (ending a running one first); false when it printed no address.
  bool start(const std::vector<std::string>& flags) {
    tool.reset();
    output = app.folder() + "/tool-" + std::to_string(++runs) + ".out";
    // The shell sends its standard output to the file ($0) and its standard error beside it,
    // then becomes the tool.
    std::vector<std::string> args = {
        "/bin/sh", "-c", R"(exec "$@" > "$0" 2> "$0.err")", output, VESK_EMULATOR_BINARY,
        "--port",  "0"};
    args.insert(args.end(), flags.begin(), flags.end());
    tool = std::make_unique<VeskTesting::ChildProcess>(args);
    // Only a guard against a tool that never starts: nothing here depends on how fast it does.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (lines().empty()) {
      if (tool->poll() || std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string first = lines()[0];
    const std::string prefix = "http://127.0.0.1:";
    if (first.compare(0, prefix.size(), prefix) != 0 || first.back() != '/') return false;
    const std::string port = first.substr(prefix.size(), first.size() - prefix.size() - 1);
    if (port.empty() || port.size() > 5 || !allDigits(port)) return false;
    base = first;
    client = std::make_unique<httplib::Client>("127.0.0.1", std::stoi(port));
    auto config = std::make_shared<ConfigModel>();
    config->AppID = "pp-1001";
    config->appKey = "ppkey-1001";
    config->sdkserver = base + "passport";
    setConfigModel(config);
    return true;
  }

  // What the running tool has printed on standard error so far.
  std::string errors() const { return readFile(output + ".err"); }

  // The complete lines the tool has printed so far.
  std::vector<std::string> lines() const { return linesOf(readFile(output)); }

  // A run of the tool that ends by itself: its exit status (nothing when it did not end within a
  // generous bound, or not by exiting) and what it printed on each stream.
  struct Ended {
    std::optional<int> status;
    std::string out, err;
  };
  Ended runToEnd(const std::vector<std::string>& flags) {
    const std::string streams = app.folder() + "/ended-" + std::to_string(++runs);
    std::vector<std::string> args = {"/bin/sh", "-c", R"(exec "$@" > "$0.out" 2> "$0.err")",
                                     streams, VESK_EMULATOR_BINARY};
    args.insert(args.end(), flags.begin(), flags.end());
    Ended ended;
    {
      VeskTesting::ChildProcess child(args);
      const auto status = child.wait(std::chrono::seconds(60));
      if (status && WIFEXITED(*status)) ended.status = WEXITSTATUS(*status);
    }
    ended.out = readFile(streams + ".out");
    ended.err = readFile(streams + ".err");
    return ended;
  }

  json passport(const std::string& word, const json& params) {
    auto url = Util::passportURL(word, params);
    EXPECT_TRUE(url.has_value());
    auto reply = client->Get(("/" + url.value_or("").substr(base.size())).c_str());
    return reply ? json::parse(reply->body, nullptr, false) : json();
  }

  std::unique_ptr<VeskTesting::ChildProcess> tool;
  std::unique_ptr<httplib::Client> client;
  std::string output, base;
  int runs = 0;
};

}  // namespace

// --help lists every flag the tool takes, one line each after the usage line, on standard output,
// and ends at once; a flag it does not know is refused with the usage line on standard error.
TEST_F(EmulatorToolTest, HelpListsEveryFlagAndUnknownFlagsAreRefused) {
  const std::vector<std::string> flags = {"--port",      "--state",   "--faults", "--store-records",
                                          "--store-key", "--captcha", "--help"};
  const auto usageNamesEvery = [&](const std::string& line) {
    if (line.rfind("usage: vesk-emulator ", 0) != 0) return false;
    for (const auto& flag : flags) {
      if (line.find("[" + flag + "]") == std::string::npos &&
          line.find("[" + flag + " ") == std::string::npos) {
        return false;
      }
    }
    return true;
  };

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"--port", "0", "--help"}}) {
    SCOPED_TRACE(args.size() == 1 ? "alone" : "after another flag");
    const Ended help = runToEnd(args);
    EXPECT_EQ(help.status, std::optional<int>(0));
    EXPECT_EQ(help.err, "");
    const auto printed = linesOf(help.out);
    ASSERT_FALSE(printed.empty());
    EXPECT_TRUE(usageNamesEvery(printed[0])) << printed[0];
    // Each flag starts a line of its own, in the order of the usage line; nothing else does.
    std::vector<std::string> listed;
    std::string portLine;
    for (const auto& line : printed) {
      if (line.rfind("  --", 0) != 0) continue;
      const std::string flag = line.substr(2, line.find(' ', 2) - 2);
      listed.push_back(flag);
      if (flag == "--port") portLine = line;
    }
    EXPECT_EQ(listed, flags);
    // A free port is the port 0.
    EXPECT_NE(portLine.find("0 (the default) takes a free port"), std::string::npos) << portLine;
  }

  const Ended refused = runToEnd({"--no-such-flag"});
  EXPECT_EQ(refused.status, std::optional<int>(2));
  EXPECT_EQ(refused.out, "");
  const auto printed = linesOf(refused.err);
  ASSERT_EQ(printed.size(), 1u) << refused.err;
  EXPECT_TRUE(usageNamesEvery(printed[0])) << printed[0];
}

// (That a new China player starts on the carrier's page, the example game's run in the install
// test shows.)
TEST_F(EmulatorToolTest, KnowsTheTestPlayerByItsPassword) {
  ASSERT_TRUE(start({}));
  const struct {
    const char* password;
    int code;
  } cases[] = {{kTestPassword, 1}, {"vesk2025", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    json login = passport("login", {{"passportId", kTestPlayer}, {"password", digest(c.password)}});
    EXPECT_EQ(login["code"], c.code);
  }
}

TEST_F(EmulatorToolTest, PrintsEveryCodeItSendsBeforeAnsweringTheRequest) {
  ASSERT_TRUE(start({}));
  const struct {
    const char* word;
    json params;
    std::vector<std::string> recipients;
  } cases[] = {
      {"sendSmsCaptcha", {{"phone", "13900139500"}}, {"13900139500"}},
      {"sendEmailCaptcha", {{"email", "player@example.test"}}, {"player@example.test"}},
      // To the account name and its phone, here one number: one line.
      {"forgotPassword", {{"passportId", kTestPlayer}}, {kTestPlayer}},
      {"bindPhoneCaptcha",
       {{"passportId", kTestPlayer}, {"phone", "13900139600"}},
       {"13900139600"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const std::size_t before = lines().size();
    ASSERT_EQ(passport(c.word, c.params)["code"], 1);
    const auto all = lines();
    const std::vector<std::string> printed(all.begin() + static_cast<long>(before), all.end());
    ASSERT_EQ(printed.size(), c.recipients.size());
    std::string code;
    for (std::size_t i = 0; i < printed.size(); ++i) {
      // "code NNNNNN to <recipient>"
      const std::string& line = printed[i];
      ASSERT_TRUE(line.size() > 16 && line.compare(0, 5, "code ") == 0 &&
                  allDigits(line.substr(5, 6)) && line.compare(11, 4, " to ") == 0)
          << line;
      EXPECT_EQ(line.substr(15), c.recipients[i]);
      code = line.substr(5, 6);
    }
    // The printed code is the one the servers take from that recipient, and no other is.
    const std::string recipient = c.recipients.back();
    const char* key = recipient.find('@') == std::string::npos ? "phone" : "email";
    std::string wrong = code;
    wrong[0] = wrong[0] == '9' ? '1' : static_cast<char>(wrong[0] + 1);
    EXPECT_EQ(passport("verifyCaptcha", {{key, recipient}, {"captcha", wrong}})["code"], 0);
    EXPECT_EQ(passport("verifyCaptcha", {{key, recipient}, {"captcha", code}})["code"], 1);
  }
  // An SMS login of a new number with the code read off the output.
  const std::size_t before = lines().size();
  ASSERT_EQ(passport("loginCaptcha", {{"passportId", "13900139700"}})["code"], 1);
  ASSERT_EQ(lines().size(), before + 1);
  const std::string code = lines().back().substr(5, 6);
  json login = passport("loginBySms", {{"passportId", "13900139700"}, {"captcha", code}});
  EXPECT_EQ(login["code"], 1);
  EXPECT_EQ(login["passportId"], "13900139700");
}

TEST_F(EmulatorToolTest, CaptchaFlagGuardsThePasswordLogin) {
  const struct {
    std::vector<std::string> flags;
    int loginCode;
    bool provider;
  } cases[] = {{{}, 1, false}, {{"--captcha"}, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.empty() ? "no flag" : c.flags[0]);
    ASSERT_TRUE(start(c.flags));
    json captcha = passport("createCaptcha", {{"account", kTestPlayer}, {"action", "login"}});
    EXPECT_EQ(captcha.contains("captchaProvider"), c.provider);
    json login = passport("login", {{"passportId", kTestPlayer},
                                    {"password", digest(kTestPassword)},
                                    {"captchaId", captcha["captchaId"]}});
    EXPECT_EQ(login["code"], c.loginCode);
  }
}

TEST_F(EmulatorToolTest, KeepsTheTestPlayerAsItsStateFolderHoldsIt) {
  const std::string state = app.folder() + "/state";
  ASSERT_TRUE(start({"--state", state}));
  ASSERT_EQ(passport("forgotPassword", {{"passportId", kTestPlayer}})["code"], 1);
  const std::string code = lines().back().substr(5, 6);
  ASSERT_EQ(passport("changePassword", {{"passportId", kTestPlayer},
                                        {"captcha", code},
                                        {"newPassword", digest("changed-2026")}})["code"],
            1);

  // Started again on the same folder, the servers keep the player's new password.
  ASSERT_TRUE(start({"--state", state}));
  const struct {
    const char* password;
    int code;
  } cases[] = {{"changed-2026", 1}, {kTestPassword, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(
        passport("login", {{"passportId", kTestPlayer}, {"password", digest(c.password)}})["code"],
        c.code);
  }
}

// A tool started without a store to verify purchases against says so before it serves, naming
// the flag, rather than letting a game's first purchase fail long after.
TEST_F(EmulatorToolTest, SaysAtTheStartWhenNoPurchaseCanBeVerified) {
  ASSERT_TRUE(start({}));
  EXPECT_NE(errors().find("no --store-records"), std::string::npos) << errors();
  ASSERT_TRUE(start({"--store-records", app.folder()}));
  EXPECT_EQ(errors().find("store-records"), std::string::npos) << errors();
}
