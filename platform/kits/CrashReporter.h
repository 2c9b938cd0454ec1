#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/kits/VeskKitsExport.h"

namespace VeskPlatform {

// Settings of the crash and performance reporter. The defaults are what the reporter uses when the
// start step leaves a setting alone.
struct VESKKITS_EXPORT CrashReporterOptions {
  // Where reports would go: an address carrying the project's key. A secret: never log it.
  std::string dsn;
  bool debug = false;
  std::string environment;
  bool enableAutoPerformanceTracing = false;
  std::optional<double> tracesSampleRate;  // none: no traces are sampled
  bool enableWatchdogTerminationTracking = false;
  bool enableAppHangTracking = false;
  double appHangTimeoutInterval = 0;  // seconds
};

// The scope that later events carry.
class VESKKITS_EXPORT CrashReporterScope {
 public:
  void setTag(const std::string& key, const std::string& value) { tags_[key] = value; }
  const std::map<std::string, std::string>& tags() const { return tags_; }

 private:
  std::map<std::string, std::string> tags_;
};

// A captured message event.
struct VESKKITS_EXPORT CrashReporterEvent {
  std::string eventId;  // 32 lower-case hexadecimal digits
  std::string message;
  std::map<std::string, std::string> tags;  // the scope's tags when it was captured
};

// The crash and performance reporter, process-wide. Headless: it never sends anything and writes
// no log; what it is given is kept for tests. Thread-safe. The configure steps run on the calling
// thread; the scope step runs under the reporter's lock and must not call back into it.
class VESKKITS_EXPORT CrashReporter {
 public:
  // Runs `configure` on default options and keeps the result. The reporter is enabled when the
  // DSN is not empty; a later start replaces the options.
  static void start(const std::function<void(CrashReporterOptions&)>& configure);
  static void configureScope(const std::function<void(CrashReporterScope&)>& configure);
  // Records the message with the scope's tags and returns the event id; while the reporter is not
  // enabled nothing is recorded and the id is empty.
  static std::string captureMessage(const std::string& message);

  // Read back.
  static bool isEnabled();
  static int startCount();
  static std::optional<CrashReporterOptions> options();  // of the last start
  static std::map<std::string, std::string> tags();
  static std::vector<CrashReporterEvent> capturedEvents();
  static void reset();  // for tests: back to never started, empty scope, no events
};

}  // namespace VeskPlatform
