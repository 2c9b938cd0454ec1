/*
 * Checks how a log call becomes up to three outputs: a system-log entry, a JSON line in the log
 * file and a record handed to the game's delegate. Most tests call `initHandlers`, log through a
 * category logger and then compare what `entries()`, the file at `logPath()` and the collecting
 * delegate hold. The rest build an `OSLogHandler` directly or call a conversion function, with no
 * start-up at all. Order matters throughout, because a logger's outputs are settled by the state
 * in force when it is first used.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/LogTestSupport.h"
#include "support/listener/OwnProcess.h"
#include "platform/logging/LoggingSystem.h"
#include "platform/logging/MultiplexLogHandler.h"
#include "VeskAPI/FileError.h"
#include "VeskAPI/OSLogHandler.h"

using namespace VeskAPI;
using VeskPlatform::LogLevel;
using VeskPlatform::Metadata;
using VeskPlatform::OSLogType;
using VeskTesting::CollectingDelegate;
using VeskTesting::kFixedTimeText;

namespace {

// The logging system is set up once per process, and each logger keeps the handler of its first
// use: every test here is about a new process.
class LogSystem : public VeskTesting::LogTest {
 protected:
  // The process macro stands before the base set-up, so that the fixture's state is prepared after
  // the test has been given its own process. A test that inherited loggers from an earlier one
  // would see their handlers instead of its own.
  void SetUp() override {
    VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
    LogTest::SetUp();
  }
};

// Keeps the order of the file. A line that is not JSON, or has no "msg", throws and so fails the
// calling test instead of being passed over.
std::vector<std::string> messagesOf(const std::vector<std::string>& fileLines) {
  std::vector<std::string> messages;
  for (const auto& line : fileLines) messages.push_back(nlohmann::json::parse(line).at("msg"));
  return messages;
}

// A delegate that would take the lines but does not declare that it does.
class UndeclaredCollector : public VeskTesting::NullDelegate {
 public:
  // Drops the record and only counts, so a test can tell that a line was offered even though
  // nothing is kept of it.
  void onCollectLogWithResult(std::shared_ptr<DaduDIDLogRecord>) override { ++calls; }
  int calls = 0;
};

}  // namespace

TEST_F(LogSystem, CategoryLoggerWritesTheSystemLogLineAndTheFileLine) {
  VeskLogger::initHandlers();
  // Each `__LINE__ - 1` below must stay directly under its log call: a line put between the two
  // would make the expected caller number wrong. The metadata is given as b, a on purpose, since
  // both outputs are expected to sort it by key.
  info(VeskLogger::login(), "hello", {{"b", 2}, {"a", 1}});
  const unsigned first = __LINE__ - 1;
  warning(VeskLogger::login(), "bye");
  const unsigned second = __LINE__ - 1;

  const std::string caller1 = "LogSystemTests.cpp#" + std::to_string(first);
  const std::string caller2 = "LogSystemTests.cpp#" + std::to_string(second);
  auto logged = entries();
  ASSERT_EQ(logged.size(), 2u);
  // The path is cut to the file name in the caller, and the metadata follows the message as bare
  // key=value pairs: b=2, a=1 comes out as "a=1 b=2".
  EXPECT_EQ(logged[0].text, std::string("time=") + kFixedTimeText +
                                " level=info label=DaduDID.Login caller=" + caller1 +
                                " msg=hello a=1 b=2");
  EXPECT_EQ(logged[0].type, OSLogType::defaultType);
  EXPECT_EQ(logged[0].subsystem, "com.example.game");
  EXPECT_EQ(logged[0].category, "DaduDID.Login");
  // Without metadata the line ends right after the message.
  EXPECT_EQ(logged[1].text, std::string("time=") + kFixedTimeText +
                                " level=warning label=DaduDID.Login caller=" + caller2 +
                                " msg=bye");
  EXPECT_EQ(logged[1].type, OSLogType::error);

  // In the file, metadata become further members of the same object after "msg", and numbers turn
  // into strings: 2 is written as "2". The whole file is compared, so a missing CR LF or an extra
  // line fails too.
  EXPECT_EQ(readFile(logPath()), std::string(R"({"time":")") + kFixedTimeText +
                                     R"(","level":"info","label":"DaduDID.Login","caller":")" +
                                     caller1 + R"(","msg":"hello","a":"1","b":"2"})" + "\r\n" +
                                     R"({"time":")" + kFixedTimeText +
                                     R"(","level":"warning","label":"DaduDID.Login","caller":")" +
                                     caller2 + R"(","msg":"bye"})" + "\r\n");
}

// Seven levels fold into four system types, and the names do not line up: a warning becomes type
// error, while an error becomes type fault. The handler is called directly, without a `Logger` in
// front of it, and even trace lines are expected to come out.
TEST_F(LogSystem, LevelsMapToSystemLogTypes) {
  OSLogHandler handler("DaduDID.Default", {}, false);
  const std::vector<std::pair<LogLevel, OSLogType>> cases = {
      {LogLevel::trace, OSLogType::debug},      {LogLevel::debug, OSLogType::debug},
      {LogLevel::info, OSLogType::defaultType}, {LogLevel::notice, OSLogType::defaultType},
      {LogLevel::warning, OSLogType::error},    {LogLevel::error, OSLogType::fault},
      {LogLevel::critical, OSLogType::fault}};
  for (const auto& [level, type] : cases) handler.log(level, "m", std::nullopt, "", "F.cpp", "", 1);
  auto logged = entries();
  ASSERT_EQ(logged.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(logged[i].type, cases[i].second) << VeskPlatform::toString(cases[i].first);
    // The spaces around the level make the match cover the whole word, and show that another field
    // follows it.
    EXPECT_NE(
        logged[i].text.find(std::string(" level=") + VeskPlatform::toString(cases[i].first) + " "),
        std::string::npos);
  }
}

// Metadata set on the handler is joined with that of the call, and the call wins on the same key:
// env=test with env=prod gives env=prod, sorted after a=1. An empty file name still gives a
// caller, "#7".
TEST_F(LogSystem, CallerAndHandlerMetadata) {
  OSLogHandler handler("DaduDID.Default", {{"env", "test"}}, false);
  EXPECT_EQ(handler.prettyMetadata(), "env=test");
  struct Case {
    std::string file;
    unsigned line;
    std::optional<Metadata> metadata;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {"Module/Dir/File.ext", 42, std::nullopt, "caller=File.ext#42 msg=m env=test"},
      {"File.ext", 3, Metadata{}, "caller=File.ext#3 msg=m env=test"},
      {"", 7, Metadata{{"env", "prod"}, {"a", "1"}}, "caller=#7 msg=m a=1 env=prod"},
  };
  for (const auto& c : cases) handler.log(LogLevel::info, "m", c.metadata, "", c.file, "", c.line);
  auto logged = entries();
  ASSERT_EQ(logged.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& text = logged[i].text;
    // Without this check a text shorter than its tail would make the subtraction below wrap
    // around, and `substr` would throw instead of giving a readable failure.
    ASSERT_GE(text.size(), cases[i].tail.size());
    EXPECT_EQ(text.substr(text.size() - cases[i].tail.size()), cases[i].tail);
  }

  // Setting one value adds to what the handler has, whereas `setMetadata` replaces everything.
  // With nothing left the pretty text is absent, not an empty string.
  handler.setMetadataValue("z", VeskPlatform::MetadataValue("9"));
  EXPECT_EQ(handler.prettyMetadata(), "env=test z=9");
  handler.setMetadata({});
  EXPECT_FALSE(handler.prettyMetadata().has_value());
}

// Masking goes by the key and replaces the whole value, whatever its type: the number 604211 under
// "smsCode" goes, while "code" keeps its 1. The nested part puts secrets in an object and in an
// object within a list, to prove that the walk goes all the way down.
TEST_F(LogSystem, SecretsAreMaskedAtAnyDepthInBothLines) {
  VeskLogger::initHandlers();
  info(VeskLogger::defaultLogger(), "signed in",
       {{"accessToken", "SECRET-1"},
        {"Password", "SECRET-2"},
        {"appKey", "SECRET-3"},
        {"sign", "SECRET-4"},
        {"smsCode", 604211},
        {"code", 1},
        {"name", "kim"},
        {"profile",
         {{"nick", "n"},
          {"refresh_token", "SECRET-5"},
          {"sentry_dsn", "https://SECRET-7@reports.example.com/1"},
          {"devices", {{{"pwd", "SECRET-6"}, {"id", 1}}}}}}});

  auto logged = entries();
  ASSERT_EQ(logged.size(), 1u);
  const std::string fileText = readFile(logPath());
  for (const std::string& text : {logged[0].text, fileText}) {
    // Searching the complete texts catches a secret that leaks anywhere, even outside its own
    // field; the exact comparisons further down then fix the form of the masked output.
    for (const char* secret : {"SECRET-1", "SECRET-2", "SECRET-3", "SECRET-4", "604211", "SECRET-5",
                               "SECRET-6", "SECRET-7"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
  }
  // A nested value is flattened to one text with sorted, quoted keys. The file holds this same
  // text as a JSON string, not as a nested object.
  const std::string profile = R"(["devices": [["id": 1, "pwd": "<redacted>"]], "nick": "n", )"
                              R"("refresh_token": "<redacted>", "sentry_dsn": "<redacted>"])";
  // Keys sort by byte, so the capital in "Password" puts it ahead of "accessToken".
  EXPECT_NE(logged[0].text.find("msg=signed in Password=<redacted> accessToken=<redacted> "
                                "appKey=<redacted> code=1 name=kim profile=" +
                                profile + " sign=<redacted> smsCode=<redacted>"),
            std::string::npos)
      << logged[0].text;
  auto fileLine = nlohmann::json::parse(fileLines(logPath()).at(0));
  EXPECT_EQ(fileLine.at("accessToken"), "<redacted>");
  EXPECT_EQ(fileLine.at("name"), "kim");
  EXPECT_EQ(fileLine.at("profile"), profile);
}

// Keys are judged by their whole words; the SDK's own keys that carry secrets stay masked.
TEST_F(LogSystem, SecretKeysAreTheOnesWhoseWordsNameASecret) {
  const std::vector<std::string> masked = {
      // tokens, secrets, passwords
      "token", "accessToken", "refresh_token", "auth_token", "ACCESS_TOKEN", "URLToken", "tokenId",
      "secret", "client-secret", "veskSecretKey", "p_naver_client_secret", "password",
      "newPassword", "passwd", "pwd",
      // signatures and keys
      "sign", "verifySign", "signature", "key", "appKey", "app_key", "passport_app_key",
      "reyun_app_key", "solar_engine_app_key", "api.key",
      // DSNs, cookies, sessions, credentials
      "dsn", "sentry_dsn", "sentryDsn", "cookie", "session", "sessionId", "credential",
      "authorization", "ticket", "auth",
      // codes the player receives by SMS or e-mail, and the captcha's proof
      "captcha", "smsCode", "sms_code", "emailCode", "verifyCode", "verification-code",
      "captchaResult", "captcha_result", "otp"};
  // Near misses of the masked list. "monkey" and "keyboard" contain "key" only as part of a word,
  // and "tokenizer" is one word of its own. Whole words can be harmless as well: "sessionId" is
  // masked but "sessionCount" is not, and "smsCode" is masked but "channelCode" is not.
  const std::vector<std::string> visible = {"author",
                                            "design",
                                            "monkey",
                                            "signal",
                                            "sessionCount",
                                            "channelCode",
                                            "authenticated",
                                            "signInScreen",
                                            "innerCode",
                                            "code",
                                            "status-code",
                                            "response-code",
                                            "_fail_code",
                                            "login_fail_code",
                                            "phoneCountryCode",
                                            "captcha-id",
                                            "captchaId",
                                            "captcha-provider",
                                            "authType",
                                            "keyboard",
                                            "passportId",
                                            "tokenizer",
                                            "error-description",
                                            "name",
                                            "isLogin"};

  // Every key gets the same harmless value, so a difference in the output can come from the key
  // alone.
  nlohmann::json dictionary = nlohmann::json::object();
  for (const auto& key : masked) dictionary[key] = "VALUE";
  for (const auto& key : visible) dictionary[key] = "VALUE";
  VeskLogger::initHandlers();
  info(VeskLogger::defaultLogger(), "keys", dictionary);
  // Logs the same keys one level down, where they end up inside a flattened text, to show that the
  // rule does not depend on depth.
  info(VeskLogger::defaultLogger(), "nested", {{"outer", {dictionary}}});

  auto lines = fileLines(logPath());
  ASSERT_EQ(lines.size(), 2u);
  const auto flat = nlohmann::json::parse(lines[0]);
  const std::string nested = nlohmann::json::parse(lines[1]).at("outer");
  for (const auto& key : masked) {
    EXPECT_EQ(flat.at(key), "<redacted>") << key;
    // The opening quote is part of the search, so "key" cannot be satisfied by the entry for
    // "appKey".
    EXPECT_NE(nested.find("\"" + key + "\": \"<redacted>\""), std::string::npos) << key;
  }
  for (const auto& key : visible) {
    EXPECT_EQ(flat.at(key), "VALUE") << key;
    EXPECT_NE(nested.find("\"" + key + "\": \"VALUE\""), std::string::npos) << key;
  }
}

// A message given as a callable is run only if the logger's level lets the record through. With
// the level at warning, the info call leaves `made` at 0, and the warning and the error bring it
// to 2.
TEST_F(LogSystem, ShorthandsMakeTheirMessageOnlyForALoggedRecord) {
  auto handler = std::make_shared<OSLogHandler>("DaduDID.Default", Metadata{}, false);
  handler->setLogLevel(LogLevel::warning);
  const VeskPlatform::Logger logger("DaduDID.Default", handler);
  int made = 0;
  auto message = [&made] {
    ++made;
    return std::string("made");
  };
  info(logger, message, {{"n", 1}});
  EXPECT_EQ(made, 0);
  warning(logger, message);
  error(logger, message);
  EXPECT_EQ(made, 2);
  const std::string text = "kept";
  error(logger, text);
  auto logged = entries();
  // The info line is absent, so index 1 is the error with the made message and index 2 the one
  // given as a text.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_NE(logged[1].text.find("msg=made"), std::string::npos);
  EXPECT_NE(logged[2].text.find("msg=kept"), std::string::npos);
}

// Top-level strings stay bare, while lists and objects take the bracketed form with quoted keys.
// Input that is not an object gives no metadata at all, but an empty object gives metadata that is
// present and empty.
TEST(LogDictionary, ValuesBecomeTexts) {
  auto metadata = toMetadata(
      {{"n", 7}, {"neg", -3}, {"f", 1.5}, {"b", true}, {"s", "x y"}, {"o", {{"k", {1, 2}}}}});
  ASSERT_TRUE(metadata.has_value());
  const Metadata& m = *metadata;
  EXPECT_EQ(m.at("n").description(), "7");
  EXPECT_EQ(m.at("neg").description(), "-3");
  EXPECT_EQ(m.at("f").description(), "1.5");
  EXPECT_EQ(m.at("b").description(), "true");
  EXPECT_EQ(m.at("s").description(), "x y");
  EXPECT_EQ(m.at("o").description(), R"(["k": [1, 2]])");
  EXPECT_FALSE(toMetadata(nullptr).has_value());
  EXPECT_FALSE(toMetadata(nlohmann::json::array({1})).has_value());
  auto empty = toMetadata(nlohmann::json::object());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// Three lines are logged under three delegate states: none, one that does not declare itself, and
// one that does. All three reach the system log and the file, but only the last is handed over.
TEST_F(LogSystem, LinesReachOnlyADelegateThatTakesThem) {
  VeskLogger::initHandlers();
  info(VeskLogger::defaultLogger(), "nobody listens");  // no delegate yet: still logged

  auto undeclared = std::make_shared<UndeclaredCollector>();
  setSdkDelegate(undeclared);
  info(VeskLogger::defaultLogger(), "not declared");
  EXPECT_EQ(undeclared->calls, 0);

  auto collector = std::make_shared<CollectingDelegate>();
  setSdkDelegate(collector);
  warning(VeskLogger::defaultLogger(), "taken", {{"k", "v"}});

  auto logged = entries();
  ASSERT_EQ(logged.size(), 3u);
  auto received = collector->received();
  ASSERT_EQ(received.size(), 1u);
  // The game gets the very text of the system-log entry, with the level passed beside it.
  EXPECT_EQ(received[0].first, logged[2].text);
  EXPECT_EQ(received[0].second, "warning");
  EXPECT_EQ(fileLines(logPath()).size(), 3u);
}

TEST_F(LogSystem, ALineNobodyReadsIsSkippedButTheGameAndTheFileStillGetTheirs) {
  VeskLogger::initHandlers();
  VeskPlatform::OSLog::setObserver(nullptr);  // the system log now writes nowhere
  auto collector = std::make_shared<CollectingDelegate>();
  setSdkDelegate(collector);
  warning(VeskLogger::defaultLogger(), "collected", {{"k", "v"}});
  // With the delegate gone as well, the second line has no reader but the file, and the collector
  // must stay at one record.
  setSdkDelegate(nullptr);
  info(VeskLogger::defaultLogger(), "file only");

  auto received = collector->received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_NE(received[0].first.find(" label=DaduDID.Default "), std::string::npos);
  EXPECT_NE(received[0].first.find("msg=collected k=v"), std::string::npos);
  EXPECT_EQ(messagesOf(fileLines(logPath())), (std::vector<std::string>{"collected", "file only"}));
}

// The collector logs a line of its own while it is being handed one. If that line were handed back
// too, each hand-over would start another without end.
TEST_F(LogSystem, LineLoggedInsideTheHandOverIsNotHandedBackButStillWritten) {
  VeskLogger::initHandlers();
  auto collector = std::make_shared<CollectingDelegate>();
  collector->logFromInside = true;
  setSdkDelegate(collector);

  error(VeskLogger::login(), "outer");

  auto received = collector->received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_NE(received[0].first.find("msg=outer"), std::string::npos);
  auto logged = entries();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_NE(logged[1].text.find("msg=logged by the game"), std::string::npos);
  auto messages = messagesOf(fileLines(logPath()));
  // Sorted because this test does not fix which of the two lines reaches the file first.
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"logged by the game", "outer"}));

  // The guard is released afterwards: the next line is handed over again.
  collector->logFromInside = false;
  info(VeskLogger::login(), "later");
  EXPECT_EQ(collector->received().size(), 2u);
}

// The default logger is used before both switches go off and keeps all its outputs; the payment
// logger is first used afterwards and has only the system log. Hence three entries, but two lines
// in the file and two handed over.
TEST_F(LogSystem, LoggerKeepsTheSwitchesInForceAtItsFirstUse) {
  VeskLogger::initHandlers();
  auto collector = std::make_shared<CollectingDelegate>();
  setSdkDelegate(collector);
  info(VeskLogger::defaultLogger(), "before");

  VeskLogger::updateConfig(false, false);
  EXPECT_FALSE(VeskLogger::options().logCollectEnabled);
  EXPECT_FALSE(VeskLogger::options().logFileEnabled);
  info(VeskLogger::defaultLogger(), "default after");
  info(VeskLogger::payment(), "payment after");

  EXPECT_EQ(entries().size(), 3u);
  std::vector<std::string> handed;
  // Cuts off everything before "msg=", since the time, label and caller are of no interest here.
  for (const auto& record : collector->received())
    handed.push_back(record.first.substr(record.first.find("msg=")));
  EXPECT_EQ(handed, (std::vector<std::string>{"msg=before", "msg=default after"}));
  EXPECT_EQ(messagesOf(fileLines(logPath())),
            (std::vector<std::string>{"before", "default after"}));
}

// The tracking logger is first used before start-up, and neither of its lines shows up in the
// entries or the file, even the one logged after `initHandlers`. Payment, first used afterwards,
// gets the full set of handlers.
TEST_F(LogSystem, LoggerUsedBeforeBootstrapKeepsTheDefaultHandler) {
  info(VeskLogger::tracking(), "too early");
  VeskLogger::initHandlers();
  VeskLogger::initHandlers();  // a second start-up changes nothing
  // A false result means the system was already set up and the factory offered here was not taken.
  EXPECT_FALSE(VeskPlatform::LoggingSystem::bootstrap([](const std::string& label) {
    return std::make_shared<OSLogHandler>(label, Metadata{}, false);
  }));

  info(VeskLogger::tracking(), "still early");
  info(VeskLogger::payment(), "paid");

  auto logged = entries();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].category, "DaduDID.Payment");
  EXPECT_EQ(messagesOf(fileLines(logPath())), (std::vector<std::string>{"paid"}));
  EXPECT_NE(dynamic_cast<VeskPlatform::MultiplexLogHandler*>(VeskLogger::payment().handler().get()),
            nullptr);
}

TEST_F(LogSystem, UnwritableLogFolderLeavesTheSystemLogWorking) {
  const std::string documents = VeskPlatform::AppContainer::documentsDirectory();
  // The temporary stream closes at the end of this statement, so the file is in place before any
  // logger tries to create a folder of the same name.
  std::ofstream(documents + "/DaduDID") << "a file where the folder should be";

  VeskLogger::initHandlers();
  VeskLogger::setConsoleOutput(STDERR_FILENO);  // the fixture keeps the console quiet
  testing::internal::CaptureStderr();
  info(VeskLogger::login(), "one");
  info(VeskLogger::payment(), "two");
  info(VeskLogger::login(), "three");
  const std::string printed = testing::internal::GetCapturedStderr();

  // The path goes through `locationText` because the message shows it as a percent-escaped file
  // URL, not as a plain path.
  const std::string failure =
      "Failed to create file rotation handler, reason=failed to create a directory: " +
      FileError::locationText(documents + "/DaduDID/Log/");
  std::size_t count = 0;
  for (auto at = printed.find(failure); at != std::string::npos; at = printed.find(failure, at + 1))
    ++count;
  // Three lines through two loggers give two reports: the second login line reuses the handler
  // made for the first and does not try the folder again.
  EXPECT_EQ(count, 2u) << printed;  // once per logger made
  EXPECT_EQ(entries().size(), 3u);
  auto* handler = dynamic_cast<OSLogHandler*>(VeskLogger::login().handler().get());
  ASSERT_NE(handler, nullptr);  // the system-log handler alone
  EXPECT_EQ(handler->label(), "DaduDID.Login");
}

// Turning a text back into a category needs the exact raw value: other letter case, or the name
// without its prefix, gives no value rather than a default category.
TEST(LogCategory, RawValues) {
  EXPECT_STREQ(rawValue(VeskLogCategory::Default), "DaduDID.Default");
  EXPECT_STREQ(rawValue(VeskLogCategory::Tracking), "DaduDID.Tracking");
  EXPECT_EQ(veskLogCategoryFromRaw("DaduDID.Payment"), VeskLogCategory::Payment);
  EXPECT_FALSE(veskLogCategoryFromRaw("dadudid.payment").has_value());
  EXPECT_FALSE(veskLogCategoryFromRaw("Login").has_value());
}
