// The crash-reporter set-up: when it starts, the settings it hands to the reporter, the SDK tag
// and the game's messages.
#include <gtest/gtest.h>

#include "China/CHConfigModel.h"
#include "ThirdParty/Sentry/SentryOptions.h"
#include "VeskAPI/SentryUtils.h"
#include "facade/CategoryLogTest.h"
#include "platform/kits/CrashReporter.h"

using namespace VeskAPI;
using VeskPlatform::CrashReporter;

namespace {

// The part before the "@" is what the settings test searches for in the log.
constexpr const char* kDsn = "https://0123abcd@reports.example/42";

// Starts each test from a configuration that would launch the reporter, so that a test changes
// only the setting it is about.
class SentryUtilsTest : public VeskTesting::CategoryLogTest {
 protected:
  // Sets the two things a start needs, the switch and a DSN; everything else keeps its default.
  static CHConfigModel enabledConfig() {
    CHConfigModel config;
    config.sentryEnabled = true;
    config.sentryDsn = kDsn;
    return config;
  }
};

}  // namespace

TEST_F(SentryUtilsTest, SwitchedOffStartsNothingAndLogsNothing) {
  CHConfigModel config = enabledConfig();
  // The DSN stays set, so the switch alone is what prevents the start, and it does so before the
  // first log line.
  config.sentryEnabled = false;
  startSentryIfEnabled(config);
  EXPECT_EQ(CrashReporter::startCount(), 0);
  EXPECT_TRUE(CrashReporter::tags().empty());
  EXPECT_TRUE(logLines().empty());
}

TEST_F(SentryUtilsTest, EmptyDsnWarnsOnceAndLeavesTheReporterOff) {
  CHConfigModel config = enabledConfig();
  config.sentryDsn = "";
  startSentryIfEnabled(config);
  EXPECT_EQ(CrashReporter::startCount(), 0);
  EXPECT_TRUE(CrashReporter::tags().empty());
  // The DSN is checked after the start has been announced, so the info line comes before the
  // warning. No tag is set either, since the reporter never ran.
  EXPECT_EQ(logLines(),
            (std::vector<std::string>{"level=info msg=开始启动 Sentry",
                                      "level=warning msg=SentryUtils: the dsn is empty"}));
}

TEST_F(SentryUtilsTest, ConfigurationSettingsReachTheReporter) {
  struct Case {
    bool enableDebugMode, sentryDebugMode, oom, appHang, autoPerformance;
    std::int64_t timeoutSeconds;
  };
  // Each switch on in one case and off in the other, so crossed settings show.
  const std::vector<Case> cases = {
      {false, true, true, false, true, 2},
      {true, false, false, true, false, 7},
  };
  for (const auto& c : cases) {
    // Names the failing round by its timeout, 2 or 7.
    SCOPED_TRACE(c.timeoutSeconds);
    // The reporter's state is static and would carry over: without the reset the second round
    // would count two starts.
    CrashReporter::reset();
    CHConfigModel config = enabledConfig();
    config.enableDebugMode = c.enableDebugMode;
    config.sentryDebugMode = c.sentryDebugMode;
    config.sentryOomTrackingEnabled = c.oom;
    config.sentryAppHangTrackingEnabled = c.appHang;
    config.sentryAutoPerformanceTrackingEnabled = c.autoPerformance;
    config.sentryAppHangTimeoutSeconds = c.timeoutSeconds;

    // Checks the mapping on its own first, so a wrong value further down can be told apart from
    // one lost on the way to the reporter.
    const SentryOptions options = SentryOptions::fromConfig(config);
    EXPECT_EQ(options.dsn, kDsn);
    EXPECT_EQ(options.debugMode, c.enableDebugMode);  // the general switch, not sentryDebugMode
    // Whole seconds become a floating-point interval, so 7 gives 7.0.
    EXPECT_EQ(options.appHangTimeoutInterval, static_cast<double>(c.timeoutSeconds));

    startSentryIfEnabled(config);
    // Has to hold before the options are dereferenced on the next line.
    ASSERT_EQ(CrashReporter::startCount(), 1);
    const auto kit = *CrashReporter::options();
    EXPECT_EQ(kit.dsn, kDsn);
    EXPECT_EQ(kit.debug, c.enableDebugMode);
    // The environment and the sample rate stay the same in both rounds, although the debug
    // switches change.
    EXPECT_EQ(kit.environment, "production");
    EXPECT_EQ(kit.enableAutoPerformanceTracing, c.autoPerformance);
    EXPECT_EQ(kit.tracesSampleRate, 1.0);
    // The kit's watchdog setting follows the out-of-memory switch. Both cases give it and the
    // app-hang switch opposite values, so swapping the two would fail.
    EXPECT_EQ(kit.enableWatchdogTerminationTracking, c.oom);
    EXPECT_EQ(kit.enableAppHangTracking, c.appHang);
    EXPECT_EQ(kit.appHangTimeoutInterval, static_cast<double>(c.timeoutSeconds));
    // Compares the whole map, so an additional tag would fail as well.
    EXPECT_EQ(CrashReporter::tags(),
              (std::map<std::string, std::string>{{"dadudid.ios", "2.6.18"}}));
  }
  // The DSN carries the project's key: no log line shows it.
  EXPECT_EQ(logLines(), (std::vector<std::string>{"level=info msg=开始启动 Sentry",
                                                  "level=info msg=开始启动 Sentry"}));
  for (const auto& entry : entries()) EXPECT_EQ(entry.text.find("0123abcd"), std::string::npos);
}

TEST_F(SentryUtilsTest, GameMessagesAreCapturedWithTheSdkTag) {
  // Goes past startSentryIfEnabled, so the tag on the event cannot depend on that function.
  SentryUtils::startSentry(SentryOptions::fromConfig(enabledConfig()));
  SentryUtils::capture("game says hello");
  const auto events = CrashReporter::capturedEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "game says hello");
  // at() throws for a missing tag, so the test fails instead of comparing with an empty entry.
  EXPECT_EQ(events[0].tags.at("dadudid.ios"), "2.6.18");
}
