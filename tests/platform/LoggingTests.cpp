#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/ManualClock.h"
#include "platform/logging/JSONEscape.h"
#include "platform/logging/LogLevel.h"
#include "platform/logging/LogRecordTime.h"
#include "platform/logging/Logger.h"
#include "platform/logging/LoggingSystem.h"
#include "platform/logging/MultiplexLogHandler.h"
#include "platform/logging/OSLog.h"
#include "platform/logging/StreamLogHandler.h"
#include "support/listener/OwnProcess.h"

using namespace VeskPlatform;

namespace {

struct Call {
  std::string handler;
  LogLevel level;
  std::string message;
  std::optional<Metadata> metadata;
  std::string source, file, function;
  unsigned line;
};

// Records every call into a list shared with other handlers, so the order across handlers shows.
class RecordingHandler : public LogHandler {
 public:
  RecordingHandler(std::string name, std::shared_ptr<std::vector<Call>> calls, LogLevel level)
      : name_(std::move(name)), calls_(std::move(calls)), level_(level) {}
  void log(LogLevel level, const std::string& message, const std::optional<Metadata>& metadata,
           std::string_view source, std::string_view file, std::string_view function,
           unsigned line) override {
    calls_->push_back({name_, level, message, metadata, std::string(source), std::string(file),
                       std::string(function), line});
  }
  Metadata metadata() const override { return metadata_; }
  void setMetadata(Metadata metadata) override { metadata_ = std::move(metadata); }
  LogLevel logLevel() const override { return level_; }
  void setLogLevel(LogLevel level) override { level_ = level; }

 private:
  std::string name_;
  std::shared_ptr<std::vector<Call>> calls_;
  LogLevel level_;
  Metadata metadata_;
};

// Notes the record time it is given, then moves the manual clock on; optionally logs a record of
// its own through `inner` first.
class TimeTakingHandler : public RecordingHandler {
 public:
  TimeTakingHandler(std::shared_ptr<ManualClock> clock, const Logger* inner = nullptr)
      : RecordingHandler("time", std::make_shared<std::vector<Call>>(), LogLevel::trace),
        clock_(std::move(clock)),
        inner_(inner) {}
  void log(LogLevel level, const std::string& message, const std::optional<Metadata>& metadata,
           std::string_view source, std::string_view file, std::string_view function,
           unsigned line) override {
    if (inner_) inner_->log(LogLevel::info, "inner");
    times.push_back(LogRecordTime::now());
    clock_->advance(std::chrono::milliseconds(5));
    RecordingHandler::log(level, message, metadata, source, file, function, line);
  }
  std::vector<Clock::WallTime> times;

 private:
  std::shared_ptr<ManualClock> clock_;
  const Logger* inner_;
};

}  // namespace

TEST(LoggingLevels, TextsAndOrder) {
  const std::vector<std::pair<LogLevel, std::string>> levels = {
      {LogLevel::trace, "trace"},      {LogLevel::debug, "debug"},     {LogLevel::info, "info"},
      {LogLevel::notice, "notice"},    {LogLevel::warning, "warning"}, {LogLevel::error, "error"},
      {LogLevel::critical, "critical"}};
  for (std::size_t i = 0; i < levels.size(); ++i) {
    EXPECT_EQ(toString(levels[i].first), levels[i].second);
    EXPECT_EQ(logLevelFromString(levels[i].second), levels[i].first);
    if (i > 0) {
      EXPECT_LT(levels[i - 1].first, levels[i].first);
    }
  }
  EXPECT_FALSE(logLevelFromString("Info").has_value());
}

// The first bootstrap of a process is the subject, and the factory stays for the rest of the
// process: this test runs in a process of its own, and its factory owns what it records into.
TEST(LoggingSystemBootstrap, FactoryServesOnlyLoggersCreatedAfterTheFirstBootstrap) {
  VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();
  Logger early("early");
  EXPECT_NE(dynamic_cast<StreamLogHandler*>(early.handler().get()), nullptr);

  auto calls = std::make_shared<std::vector<Call>>();
  auto labels = std::make_shared<std::vector<std::string>>();
  ASSERT_TRUE(LoggingSystem::bootstrap([labels, calls](const std::string& label) {
    labels->push_back(label);
    return std::make_shared<RecordingHandler>(label, calls, LogLevel::trace);
  }));
  Logger a("a");
  Logger b("b");
  Logger copyOfA = a;
  EXPECT_EQ(*labels, (std::vector<std::string>{"a", "b"}));  // once per logger, copies share it
  EXPECT_EQ(copyOfA.handler(), a.handler());

  // A second bootstrap is refused and changes nothing.
  auto secondUsed = std::make_shared<bool>(false);
  EXPECT_FALSE(LoggingSystem::bootstrap([secondUsed](const std::string& label) {
    *secondUsed = true;
    return std::make_shared<StreamLogHandler>(label);
  }));
  Logger c("c");
  EXPECT_FALSE(*secondUsed);
  EXPECT_EQ(labels->back(), "c");

  // The early logger kept the default handler: nothing of it reaches the factory's handlers.
  early.log(LogLevel::critical, "early line");
  a.log(LogLevel::info, "from a");
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ((*calls)[0].handler, "a");
}

TEST(LoggingLogger, FiltersByHandlerLevelAndMultiplexForwardsInListOrder) {
  auto calls = std::make_shared<std::vector<Call>>();
  auto first = std::make_shared<RecordingHandler>("first", calls, LogLevel::info);
  auto second = std::make_shared<RecordingHandler>("second", calls, LogLevel::trace);
  auto multiplex = std::make_shared<MultiplexLogHandler>(
      std::vector<std::shared_ptr<LogHandler>>{first, second});
  Logger logger("mux", multiplex);

  EXPECT_EQ(multiplex->logLevel(), LogLevel::trace);
  logger.log(LogLevel::debug, "low", std::nullopt, std::nullopt, "Mod/Dir/File.cpp", "fn", 7);
  logger.log(LogLevel::warning, "high", Metadata{{"k", "v"}}, std::string("Src"), "File.cpp", "fn",
             9);

  ASSERT_EQ(calls->size(), 3u);
  EXPECT_EQ((*calls)[0].handler, "second");  // debug is below the first handler's level
  EXPECT_EQ((*calls)[0].source, "Dir");      // default source: the calling file's module folder
  EXPECT_EQ((*calls)[0].file, "Mod/Dir/File.cpp");
  EXPECT_EQ((*calls)[0].line, 7u);
  EXPECT_EQ((*calls)[1].handler, "first");
  EXPECT_EQ((*calls)[2].handler, "second");
  EXPECT_EQ((*calls)[2].source, "Src");
  EXPECT_EQ((*calls)[2].metadata, (Metadata{{"k", "v"}}));

  // With every handler above a level, the logger drops the record before any handler sees it.
  multiplex->setLogLevel(LogLevel::error);
  EXPECT_FALSE(logger.isEnabled(LogLevel::warning));
  logger.log(LogLevel::warning, "dropped");
  EXPECT_EQ(calls->size(), 3u);

  // Metadata: set on every handler; read back merged, a later handler winning.
  multiplex->setMetadata({{"a", "1"}});
  second->setMetadataValue("a", MetadataValue("2"));
  EXPECT_EQ(first->metadata(), (Metadata{{"a", "1"}}));
  EXPECT_EQ(multiplex->metadataValue("a"), MetadataValue("2"));
  multiplex->setMetadataValue("a", std::nullopt);
  EXPECT_TRUE(multiplex->metadata().empty());
}

TEST(LoggingSystemLog, WritesOneEntryWithItsTypeAndTellsTheObserver) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  OSLog::setOutputDescriptor(fds[1]);
  std::vector<OSLog::Entry> seen;
  OSLog::setObserver([&](const OSLog::Entry& entry) { seen.push_back(entry); });

  const std::vector<std::pair<OSLogType, std::string>> types = {{OSLogType::debug, "debug"},
                                                                {OSLogType::defaultType, "default"},
                                                                {OSLogType::error, "error"},
                                                                {OSLogType::fault, "fault"}};
  OSLog log("com.example.game", "Cat");
  std::string expected;
  for (const auto& [type, text] : types) {
    log.write(type, "line a=1\nsecond");
    expected += text + " [com.example.game:Cat] line a=1\nsecond\n";
  }
  OSLog::setOutputDescriptor(STDERR_FILENO);
  OSLog::setObserver(nullptr);
  close(fds[1]);
  std::string written;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    written.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);

  EXPECT_EQ(written, expected);
  ASSERT_EQ(seen.size(), types.size());
  EXPECT_EQ(seen[2].type, OSLogType::error);
  EXPECT_EQ(seen[2].subsystem, "com.example.game");
  EXPECT_EQ(seen[2].category, "Cat");
  EXPECT_EQ(seen[2].text, "line a=1\nsecond");
}

// The output is the SDK's one console: the system log's entries, plain console lines and the
// lines of loggers made before the bootstrap all go to it, or nowhere, and none passes it by.
TEST(LoggingSystemLog, EveryConsoleWriteGoesToTheOutputOrNowhere) {
  struct Writer {
    const char* name;
    std::function<void()> write;
    std::string line;
  };
  const std::vector<Writer> writers = {
      {"entry", [] { OSLog("com.example.game", "Cat").write(OSLogType::fault, "an entry"); },
       "fault [com.example.game:Cat] an entry\n"},
      {"plain line", [] { OSLog::print("a note"); }, "a note\n"},
      {"logger before the bootstrap",
       [] { StreamLogHandler("early").log(LogLevel::warning, "said early", {}, "", "", "", 0); },
       "warning early: said early\n"},
  };
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  struct Output {
    const char* name;
    int fd;
    bool onStderr, inPipe;
  };
  const std::vector<Output> outputs = {{"standard error", STDERR_FILENO, true, false},
                                       {"pipe", fds[1], false, true},
                                       {"none", -1, false, false},
                                       {"any negative", -7, false, false}};
  for (const auto& writer : writers) {
    for (const auto& output : outputs) {
      SCOPED_TRACE(std::string(writer.name) + " to " + output.name);
      OSLog::setOutputDescriptor(output.fd);
      EXPECT_EQ(OSLog::outputDescriptor(), output.fd < 0 ? -1 : output.fd);
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      writer.write();
      const std::string err = testing::internal::GetCapturedStderr();
      const std::string out = testing::internal::GetCapturedStdout();
      OSLog::setOutputDescriptor(STDERR_FILENO);
      EXPECT_EQ(out, "");
      EXPECT_EQ(err, output.onStderr ? writer.line : "");
      // Every line fits the pipe's buffer, so one non-blocking read takes what was written.
      ASSERT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
      char buffer[512];
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      EXPECT_EQ(n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "",
                output.inPipe ? writer.line : "");
    }
  }
  close(fds[0]);
  close(fds[1]);
}

TEST(LoggingMetadataValue, TextFormOfTextsAndCollections) {
  EXPECT_EQ(MetadataValue("plain text").description(), "plain text");
  auto nested = MetadataValue::collection(
      nlohmann::json{{"b", {1, true, nullptr, 2.5}}, {"a", "say \"x\"/y\n"}, {"e", {{"z", {}}}}});
  EXPECT_TRUE(nested.isCollection());
  EXPECT_EQ(nested.description(),
            R"(["a": "say \"x\"/y\n", "b": [1, true, null, 2.5], "e": ["z": null]])");
  EXPECT_EQ(MetadataValue::collection(nlohmann::json::object()).description(), "[:]");
  EXPECT_EQ(MetadataValue::collection(nlohmann::json::array()).description(), "[]");
  EXPECT_FALSE(MetadataValue::collection("text").isCollection());
  EXPECT_EQ(MetadataValue::collection(3.5).description(), "3.5");
}

TEST(LoggingMetadataValue, DescriptionMasksKeysAtAnyDepthAndStopsAtTheDepthBound) {
  auto value = MetadataValue::collection(
      nlohmann::json{{"list", {{{"pin", "1234"}, {"id", 1}}}}, {"pin", {{"deep", 1}}}});
  std::string text;
  value.appendDescription(
      text, [](std::string_view key) { return key == "pin"; }, "<masked>");
  EXPECT_EQ(text, R"(["list": [["id": 1, "pin": "<masked>"]], "pin": "<masked>"])");

  // Far deeper than the bound: the walk stops there instead of following every level.
  nlohmann::json deep = 7;
  for (int i = 0; i < 10000; ++i) {
    nlohmann::json outer = nlohmann::json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  const std::string deepText = MetadataValue::collection(std::move(deep)).description();
  const std::size_t depth = MetadataValue::kMaxDescriptionDepth;
  EXPECT_EQ(deepText, std::string(depth, '[') + "[...]" + std::string(depth, ']'));
}

TEST(LoggingRecordTime, EveryHandlerOfARecordGetsTheTimeOfItsFirstAsk) {
  const auto start = std::chrono::system_clock::from_time_t(1709251509);
  auto clock = std::make_shared<ManualClock>(start);
  Clock::setCurrent(clock);
  const auto ms = [&](int n) { return start + std::chrono::milliseconds(n); };

  auto innerHandler = std::make_shared<TimeTakingHandler>(clock);
  const Logger inner("inner", innerHandler);
  // The first handler logs a record of its own before it asks; every handler moves the clock.
  auto first = std::make_shared<TimeTakingHandler>(clock, &inner);
  auto second = std::make_shared<TimeTakingHandler>(clock);
  const Logger logger("outer", std::make_shared<MultiplexLogHandler>(
                                   std::vector<std::shared_ptr<LogHandler>>{first, second}));

  logger.log(LogLevel::info, "one");
  logger.log(LogLevel::info, "two");
  // Each record read the clock once; the nested record had a time of its own and left the outer
  // record's alone.
  EXPECT_EQ(innerHandler->times, (std::vector<Clock::WallTime>{ms(0), ms(15)}));
  EXPECT_EQ(first->times, (std::vector<Clock::WallTime>{ms(5), ms(20)}));
  EXPECT_EQ(second->times, (std::vector<Clock::WallTime>{ms(5), ms(20)}));

  // Outside a logger's call every ask reads the clock.
  EXPECT_EQ(LogRecordTime::now(), ms(30));
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(LogRecordTime::now(), ms(31));
  Clock::setCurrent(nullptr);
}

// Plain runs are skipped a word at a time and a text's last few bytes as one padded word: a byte
// that needs escaping is found at every place of texts of every length around the word size,
// and the bytes around it, the end included, come out as they went in.
TEST(LoggingJSONEscape, EveryByteThatNeedsEscapingIsFoundWhereverItStands) {
  struct Special {
    char byte;
    std::string escaped;
  };
  const Special specials[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"},     {'\f', "\\f"},       {'\n', "\\n"},
      {'\r', "\\r"}, {'\t', "\\t"},  {'\0', "\\u0000"}, {'\x01', "\\u0001"}, {'\x1f', "\\u001f"}};
  for (std::size_t size = 0; size <= 40; ++size) {
    // Plain text, its edges (space, "/", DEL) included, as it is.
    std::string plain(size, 'x');
    for (std::size_t i = 0; i < size; i += 3) plain[i] = " /\x7f"[i % 9 / 3];
    std::string out = "kept:";
    JSONEscape::appendContent(out, plain);
    EXPECT_EQ(out, "kept:" + plain);
    for (std::size_t at = 0; at < size; ++at) {
      for (const auto& special : specials) {
        std::string text = plain;
        text[at] = special.byte;
        std::string escaped = "kept:";
        JSONEscape::appendContent(escaped, text);
        EXPECT_EQ(escaped, "kept:" + plain.substr(0, at) + special.escaped + plain.substr(at + 1))
            << "size " << size << ", at " << at << ", byte " << int(special.byte);
      }
      // An ill-formed byte becomes U+FFFD wherever it stands; a well-formed character stays.
      std::string bad = plain;
      bad[at] = '\xff';
      std::string replaced;
      JSONEscape::appendString(replaced, bad);
      EXPECT_EQ(replaced, "\"" + plain.substr(0, at) + "\xEF\xBF\xBD" + plain.substr(at + 1) + "\"")
          << "size " << size << ", at " << at;
      const std::string good = plain.substr(0, at) + "\xC3\xA9" + plain.substr(at);
      std::string same;
      JSONEscape::appendContent(same, good);
      EXPECT_EQ(same, good) << "size " << size << ", at " << at;
    }
  }
}
