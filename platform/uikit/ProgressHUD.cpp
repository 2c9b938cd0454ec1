#include "platform/uikit/ProgressHUD.h"

#include <algorithm>
#include <chrono>

#include "platform/foundation/MainQueue.h"

namespace VeskPlatform {

ProgressHUD& ProgressHUD::shared() {
  static ProgressHUD* hud = new ProgressHUD();  // the one overlay; lives for the process
  return *hud;
}

void ProgressHUD::checkThread() {
  if (!MainQueue::shared().isMainThread()) ++misuse_;
}

void ProgressHUD::record(Operation::Kind kind, std::string text, double seconds) {
  history_.push(Operation{kind, std::move(text), state_.defaultMaskType, seconds});
}

void ProgressHUD::setDefaultStyle(Style style) {
  std::lock_guard<std::mutex> lock(mutex_);
  checkThread();
  state_.style = style;
  record(Operation::Kind::setDefaultStyle);
}

void ProgressHUD::setDefaultMaskType(MaskType mask) {
  std::lock_guard<std::mutex> lock(mutex_);
  checkThread();
  state_.defaultMaskType = mask;
  record(Operation::Kind::setDefaultMaskType);
}

void ProgressHUD::setCornerRadius(double radius) {
  std::lock_guard<std::mutex> lock(mutex_);
  checkThread();
  state_.cornerRadius = radius;
  record(Operation::Kind::setCornerRadius, {}, radius);
}

void ProgressHUD::setImageViewSize(Size size) {
  std::lock_guard<std::mutex> lock(mutex_);
  checkThread();
  state_.imageViewSize = size;
  record(Operation::Kind::setImageViewSize);
}

void ProgressHUD::setMinimumDismissTimeInterval(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  checkThread();
  state_.minimumDismissTimeInterval = seconds;
  record(Operation::Kind::setMinimumDismissTimeInterval, {}, seconds);
}

void ProgressHUD::show() {
  std::lock_guard<std::mutex> lock(mutex_);
  checkThread();
  ++generation_;
  state_.content = Content::spinner;
  state_.status.clear();
  state_.mask = state_.defaultMaskType;
  record(Operation::Kind::show);
}

double ProgressHUD::displayDuration(const std::string& status, double minimum) {
  // Longer texts stay up longer: half a second plus 60 ms per character (UTF-8 code point).
  auto characters = std::count_if(status.begin(), status.end(), [](char c) {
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
    record(Operation::Kind::showInfo, status, duration);
  }
  auto delay = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(duration));
  MainQueue::shared().asyncAfter(delay, [this, shown] {
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation_ != shown) return;  // replaced or dismissed meanwhile
    ++generation_;
    state_.content = Content::nothing;
    state_.status.clear();
    record(Operation::Kind::autoDismiss);
  });
}

void ProgressHUD::dismiss() {
  std::lock_guard<std::mutex> lock(mutex_);
  checkThread();
  ++generation_;
  state_.content = Content::nothing;
  state_.status.clear();
  record(Operation::Kind::dismiss);
}

ProgressHUD::State ProgressHUD::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

std::vector<ProgressHUD::Operation> ProgressHUD::history() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return history_.snapshot();
}

std::size_t ProgressHUD::misuseCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return misuse_;
}

void ProgressHUD::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++generation_;
  state_ = State();
  history_.clear();
  misuse_ = 0;
}

}  // namespace VeskPlatform
