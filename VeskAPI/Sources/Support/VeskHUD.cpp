/*
 * Shows loading and toast messages on the one shared ProgressHUD. Work is queued on the main
 * queue, so these calls return before the HUD changes, and showInfo is the step that runs there
 * for a toast.
 */
#include "VeskAPI/VeskHUD.h"

#include "platform/foundation/MainQueue.h"
#include "platform/uikit/ProgressHUD.h"

namespace VeskAPI {

using VeskPlatform::ProgressHUD;

std::atomic<bool> VeskHUD::toastEnabled{true};
std::atomic<double> VeskHUD::toastDurationSeconds{2.0};

void VeskHUD::runOnMain(std::function<void()> work) {
  VeskPlatform::MainQueue::shared().async(std::move(work));
}

void VeskHUD::configureStyle() {
  runOnMain([] {
    auto& hud = ProgressHUD::shared();
    hud.setDefaultStyle(ProgressHUD::Style::dark);
    hud.setCornerRadius(5.0);
    hud.setImageViewSize({0, 0});
  });
}

void VeskHUD::showLoading() {
  runOnMain([] {
    auto& hud = ProgressHUD::shared();
    // The mask type stays set on the shared HUD, so loading and showInfo each set their own before
    // showing.
    hud.setDefaultMaskType(ProgressHUD::MaskType::clear);
    hud.show();
  });
}

void VeskHUD::dismiss() {
  runOnMain([] { ProgressHUD::shared().dismiss(); });
}

// Touches the HUD directly without queueing, so it must be called on the main thread.
void VeskHUD::showInfo(const std::string& text, double duration) {
  auto& hud = ProgressHUD::shared();
  hud.setDefaultMaskType(ProgressHUD::MaskType::none);
  hud.setMinimumDismissTimeInterval(duration);
  hud.showInfo(text);
}

void VeskHUD::toast(const std::string& text) { toast(text, toastDurationSeconds.load()); }

void VeskHUD::toast(const std::string& text, double duration) {
  if (text.empty()) return;
  runOnMain([text, duration] { showInfo(text, duration); });
}

void VeskHUD::toastIfEnabled(const std::string& text) {
  if (!toastEnabled.load()) return;
  toast(text);
}

}  // namespace VeskAPI
