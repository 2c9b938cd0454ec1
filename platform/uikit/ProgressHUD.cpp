/*
 * Runs the one overlay as plain state behind a mutex and logs what it was asked. Settings calls
 * change only the settings; show, showInfo and dismiss replace the content and raise generation_,
 * the number by which a delayed hide knows whether its panel is still up. The log and the misuse
 * count share the overlay's mutex, so a state change and its log entry are seen together.
 */
#include "platform/uikit/ProgressHUD.h"

#include <algorithm>
#include <chrono>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/RecentItems.h"
#include "platform/uikit/ProgressHUDTesting.h"

namespace VeskPlatform {

namespace {

using Operation = ProgressHUDTesting::Operation;

// What the one overlay was asked (ProgressHUDTesting reads it), guarded by the overlay's lock.
struct Calls {
  RecentItems<Operation> history{ProgressHUDTesting::kHistoryLimit};
  std::size_t misuse = 0;
};

Calls& calls() {
  static Calls* const kept = new Calls();  // read and written with the overlay; never destroyed
  return *kept;
}

// Under the overlay's lock: the call counted when it came from another thread than the main one.
void checkThread() {
  if (!MainQueue::shared().isMainThread()) ++calls().misuse;
}

// Under the overlay's lock.
void record(const ProgressHUD::State& state, Operation::Kind kind, std::string text = {},
            double seconds = 0) {
  // Setters record after storing, so a setDefaultMaskType entry carries the new mask, not the one
  // it replaced.
  calls().history.push(Operation{kind, std::move(text), state.defaultMaskType, seconds});
}

}  // namespace

ProgressHUD& ProgressHUD::shared() {
  static ProgressHUD* hud = new ProgressHUD();  // the one overlay; lives for the process
  return *hud;
}

void ProgressHUD::setDefaultStyle(Style style) {
  std::lock_guard<std::mutex> lock(mutex_);
  checkThread();
  state_.style = style;
  record(state_, Operation::Kind::setDefaultStyle);
}

void ProgressHUD::setDefaultMaskType(MaskType mask) {
  std::lock_guard<std::mutex> lock(mutex_);
  checkThread();
  state_.defaultMaskType = mask;
  record(state_, Operation::Kind::setDefaultMaskType);
}

void ProgressHUD::setCornerRadius(double radius) {
  std::lock_guard<std::mutex> lock(mutex_);
  checkThread();
  state_.cornerRadius = radius;
  // The radius travels in the operation's `seconds` field.
  record(state_, Operation::Kind::setCornerRadius, {}, radius);
}

void ProgressHUD::setImageViewSize(Size size) {
  std::lock_guard<std::mutex> lock(mutex_);
  checkThread();
  state_.imageViewSize = size;
  record(state_, Operation::Kind::setImageViewSize);
}

void ProgressHUD::setMinimumDismissTimeInterval(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  checkThread();
  state_.minimumDismissTimeInterval = seconds;
  record(state_, Operation::Kind::setMinimumDismissTimeInterval, {}, seconds);
}

void ProgressHUD::show() {
  std::lock_guard<std::mutex> lock(mutex_);
  checkThread();
  // Makes the hide still pending from an earlier info panel skip, so it cannot take down this
  // spinner.
  ++generation_;
  state_.content = Content::spinner;
  state_.status.clear();
  // Copied at show time: a later setDefaultMaskType leaves the panel already up as it is.
  state_.mask = state_.defaultMaskType;
  record(state_, Operation::Kind::show);
}

double ProgressHUD::displayDuration(const std::string& status, double minimum) {
  // Longer texts stay up longer: half a second plus 60 ms per character (UTF-8 code point).
  auto characters = std::count_if(status.begin(), status.end(), [](char c) {
    // UTF-8 continuation bytes have the top bits 10 and are not counted. "登录" is 6 bytes but 2
    // characters, giving 0.62 s, so a minimum of 5 s wins; 100 characters give 6.5 s.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  });
  return std::max(minimum, 0.5 + 0.06 * static_cast<double>(characters));
}

void ProgressHUD::showInfo(const std::string& status) {
  std::uint64_t shown;
  double duration;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    checkThread();
    shown = ++generation_;
    state_.content = Content::info;
    state_.status = status;
    state_.mask = state_.defaultMaskType;
    duration = displayDuration(status, state_.minimumDismissTimeInterval);
    record(state_, Operation::Kind::showInfo, status, duration);
  }
  auto delay = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(duration));
  // Queued after the lock is released. The delay is already fixed, so a later change of the
  // minimum does not move it.
  MainQueue::shared().asyncAfter(delay, [this, shown] {
    std::lock_guard<std::mutex> lock(mutex_);
    // If this panel took number 7 and another showInfo took 8, the first timer finds 8 and leaves
    // the newer panel alone.
    if (generation_ != shown) return;  // replaced or dismissed meanwhile
    ++generation_;
    state_.content = Content::nothing;
    state_.status.clear();
    record(state_, Operation::Kind::autoDismiss);
  });
}

void ProgressHUD::dismiss() {
  std::lock_guard<std::mutex> lock(mutex_);
  checkThread();
  ++generation_;
  // The mask keeps its last value; visible() depends on the content alone.
  state_.content = Content::nothing;
  state_.status.clear();
  record(state_, Operation::Kind::dismiss);
}

ProgressHUD::State ProgressHUD::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

struct ProgressHUD::Access {
  static std::mutex& mutex() { return shared().mutex_; }
  // Under the overlay's lock.
  static void reset() {
    ProgressHUD& hud = shared();
    // Raised rather than set back to 0: a restarted count could give a new panel the number an old
    // timer still waits for, hiding it early.
    ++hud.generation_;  // a pending auto-dismiss skips
    hud.state_ = State();
  }
};

std::vector<Operation> ProgressHUDTesting::history() {
  std::lock_guard<std::mutex> lock(ProgressHUD::Access::mutex());
  return calls().history.snapshot();
}

std::size_t ProgressHUDTesting::misuseCount() {
  std::lock_guard<std::mutex> lock(ProgressHUD::Access::mutex());
  return calls().misuse;
}

void ProgressHUDTesting::reset() {
  std::lock_guard<std::mutex> lock(ProgressHUD::Access::mutex());
  // Takes no lock itself, as std::mutex must not be locked twice by one thread.
  ProgressHUD::Access::reset();
  calls().history.clear();
  calls().misuse = 0;
}

}  // namespace VeskPlatform
