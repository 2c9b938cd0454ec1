#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// The busy indicator and the short text messages ("toasts") shown to the player. Every operation
// but showInfo may be called from any thread and only queues its work on the main queue (also when
// called there), so the overlay changes after the caller's current main-thread work. The overlay is
// one process-wide panel: the newest show, toast or dismiss wins, and one dismiss hides any number
// of loading requests.
class VeskHUD {
 public:
  VeskHUD() = delete;

  // Set by the start-ups; read from any thread. toastEnabled gates toastIfEnabled() only.
  static std::atomic<bool> toastEnabled;            // true at process start
  static std::atomic<double> toastDurationSeconds;  // 2.0 at process start

  // Queued: dark style, corner radius 5, no icon in info panels.
  static void configureStyle();
  static void runOnMain(std::function<void()> work);
  // Queued: spinner without text over a clear mask (the screen takes no touches).
  static void showLoading();
  // Queued: hides whatever is shown.
  static void dismiss();
  // Main thread, at once: the text over no mask, kept up at least `duration` seconds.
  static void showInfo(const std::string& text, double duration);
  // Empty text: nothing. Otherwise queues showInfo with toastDurationSeconds as read now; shown
  // whatever toastEnabled says.
  static void toast(const std::string& text);
  static void toast(const std::string& text, double duration);
  // Like toast(text), but nothing while toastEnabled is false.
  static void toastIfEnabled(const std::string& text);
};

}  // namespace VeskAPI
