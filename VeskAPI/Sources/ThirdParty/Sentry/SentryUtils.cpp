/*
 * Copies the crash reporter's settings out of the China configuration and starts the reporter with
 * them. startSentryIfEnabled() checks the switch, builds the options and hands them to
 * startSentry(), which fills the kit's options and then tags the scope with the SDK version.
 * capture() forwards a message to the kit and keeps no state here.
 */
#include "VeskAPI/SentryUtils.h"

#include "China/CHConfigModel.h"
#include "ThirdParty/Sentry/SentryOptions.h"
#include "VeskAPI/Version.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/kits/CrashReporter.h"

namespace VeskAPI {

SentryOptions SentryOptions::fromConfig(const CHConfigModel& config) {
  SentryOptions options;
  options.dsn = config.sentryDsn;
  options.debugMode = config.enableDebugMode;
  options.appHangTimeoutInterval = static_cast<double>(config.sentryAppHangTimeoutSeconds);
  options.enableOutOfMemoryTracking = config.sentryOomTrackingEnabled;
  options.enableAppHangTracking = config.sentryAppHangTrackingEnabled;
  options.enableAutoPerformanceTracking = config.sentryAutoPerformanceTrackingEnabled;
  return options;
}

void startSentryIfEnabled(const CHConfigModel& config) {
  if (!config.sentryEnabled) return;
  info(VeskLogger::defaultLogger(), "开始启动 Sentry");
  SentryUtils::startSentry(SentryOptions::fromConfig(config));
}

void SentryUtils::startSentry(const SentryOptions& options) {
  // Without a dsn nothing is started and no tag is set; the caller gets no result, only the
  // warning in the log.
  if (options.dsn.empty()) {
    warning(VeskLogger::defaultLogger(), "SentryUtils: the dsn is empty");
    return;
  }
  // The lambda holds options by reference, so it must run before startSentry() returns.
  VeskPlatform::CrashReporter::start([&options](VeskPlatform::CrashReporterOptions& kit) {
    kit.dsn = options.dsn;
    kit.debug = options.debugMode;
    kit.environment = "production";
    kit.enableAutoPerformanceTracing = options.enableAutoPerformanceTracking;
    kit.tracesSampleRate = 1.0;  // every trace is sampled
    kit.enableWatchdogTerminationTracking = options.enableOutOfMemoryTracking;
    kit.enableAppHangTracking = options.enableAppHangTracking;
    kit.appHangTimeoutInterval = options.appHangTimeoutInterval;
  });
  VeskPlatform::CrashReporter::configureScope([](VeskPlatform::CrashReporterScope& scope) {
    scope.setTag("dadudid.ios", Version::SDKVersion);
  });
}

void SentryUtils::capture(const std::string& errorMessage) {
  VeskPlatform::CrashReporter::captureMessage(errorMessage);  // the event id is not needed
}

}  // namespace VeskAPI
