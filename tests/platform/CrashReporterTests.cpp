// The crash-reporter stand-in: options kept from the start step, scope tags, captured messages.
#include <gtest/gtest.h>

#include "platform/kits/CrashReporter.h"

using namespace VeskPlatform;

// Nothing is reset here first, so the expectations, the start count of 1 among them, hold only
// while no earlier test in the process has started the reporter.
TEST(CrashReporterTest, CapturesNothingUntilStartedWithADsn) {
  EXPECT_FALSE(CrashReporter::isEnabled());
  EXPECT_EQ(CrashReporter::captureMessage("too early"), "");

  // A start without a DSN still counts as a start, but captures go on returning an empty id and
  // recording nothing.
  CrashReporter::start([](CrashReporterOptions& options) { options.debug = true; });
  EXPECT_EQ(CrashReporter::startCount(), 1);
  EXPECT_FALSE(CrashReporter::isEnabled());  // no DSN
  EXPECT_EQ(CrashReporter::captureMessage("still off"), "");
  EXPECT_TRUE(CrashReporter::capturedEvents().empty());
}

TEST(CrashReporterTest, KeepsTheStartOptionsAndStampsEventsWithTheScopeTags) {
  CrashReporter::start([](CrashReporterOptions& options) {
    options.dsn = "https://public@reports.example/1";
    options.environment = "production";
    options.tracesSampleRate = 0.5;
    options.appHangTimeoutInterval = 2.0;
  });
  // Stops the test before the options are dereferenced if the start did not take.
  ASSERT_TRUE(CrashReporter::isEnabled());
  const auto options = *CrashReporter::options();
  EXPECT_EQ(options.environment, "production");
  EXPECT_EQ(options.tracesSampleRate, 0.5);
  EXPECT_EQ(options.appHangTimeoutInterval, 2.0);
  EXPECT_FALSE(options.debug);  // left alone: the default

  // One message goes out on each side of the tag: the first event must stay untagged when read
  // later, so tags are fixed at capture, not looked up on reading.
  const std::string untagged = CrashReporter::captureMessage("before the tag");
  CrashReporter::configureScope([](CrashReporterScope& scope) { scope.setTag("k", "v"); });
  const std::string tagged = CrashReporter::captureMessage("after the tag");

  const auto events = CrashReporter::capturedEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].eventId, untagged);
  EXPECT_EQ(events[0].message, "before the tag");
  EXPECT_TRUE(events[0].tags.empty());
  EXPECT_EQ(events[1].eventId, tagged);
  EXPECT_EQ(events[1].tags, (std::map<std::string, std::string>{{"k", "v"}}));
  // An event id is 32 lowercase hex digits, different for each of the two messages.
  EXPECT_EQ(tagged.size(), 32u);
  EXPECT_EQ(tagged.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(tagged, untagged);

  // The reporter's state is static, so this also keeps the tag and events from later tests.
  CrashReporter::reset();
  EXPECT_FALSE(CrashReporter::isEnabled());
  EXPECT_TRUE(CrashReporter::tags().empty());
  EXPECT_TRUE(CrashReporter::capturedEvents().empty());
}
