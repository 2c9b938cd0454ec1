/*
 * Stores bytes by type in one process-wide object, where every access to the map takes the mutex
 * and reads return copies, so no caller holds a reference into it after the lock is released.
 */
#include "platform/uikit/UIPasteboard.h"

namespace VeskPlatform {

UIPasteboard& UIPasteboard::general() {
  // Never deleted, so it stays usable while other statics are destroyed at exit.
  static auto* instance = new UIPasteboard("vesk.pasteboard.general");
  return *instance;
}

void UIPasteboard::setData(const std::string& data, const std::string& pasteboardType) {
  std::lock_guard<std::mutex> lock(mutex_);
  items_.clear();
  items_[pasteboardType] = data;
}

std::optional<std::string> UIPasteboard::dataForPasteboardType(
    const std::string& pasteboardType) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = items_.find(pasteboardType);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, std::string> UIPasteboard::items() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return items_;
}

}  // namespace VeskPlatform
