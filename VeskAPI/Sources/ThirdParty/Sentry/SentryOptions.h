#pragma once

#include <string>

namespace VeskAPI {

struct CHConfigModel;

// The crash reporter's settings as the China configuration carries them.
struct SentryOptions {
  std::string dsn;  // address and key the reporter sends to: a secret, never logged
  bool debugMode = false;
  double appHangTimeoutInterval = 0;       // seconds the main thread must be blocked to be a hang
  bool enableOutOfMemoryTracking = false;  // terminations by the system watchdog
  bool enableAppHangTracking = false;
  bool enableAutoPerformanceTracking = false;

  // The settings of a China configuration. The reporter's debug logging follows the
  // configuration's general debug switch (enableDebugMode), not sentryDebugMode.
  static SentryOptions fromConfig(const CHConfigModel& config);
};

// The China initialisation's crash-reporter step: when the configuration enables the reporter,
// logs "开始启动 Sentry" and starts it with fromConfig(config); otherwise does nothing at all.
void startSentryIfEnabled(const CHConfigModel& config);

}  // namespace VeskAPI
