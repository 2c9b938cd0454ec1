#include "platform/logging/OSLog.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

namespace VeskPlatform {

namespace {
std::atomic<int>& outputDescriptor() {
  static std::atomic<int> fd{STDERR_FILENO};
  return fd;
}
std::shared_ptr<const OSLog::Observer>& observerSlot() {
  static std::shared_ptr<const OSLog::Observer> slot;
  return slot;
}
// Writes all bytes, continuing after a short write.
void writeAll(int fd, const char* data, std::size_t left) {
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace

const char* toString(OSLogType type) {
  switch (type) {
    case OSLogType::debug:
      return "debug";
    case OSLogType::defaultType:
      return "default";
    case OSLogType::error:
      return "error";
    case OSLogType::fault:
      return "fault";
  }
  return "";
}

OSLog::OSLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void OSLog::write(OSLogType type, const std::string& text) const {
  if (auto observer = std::atomic_load(&observerSlot())) {
    (*observer)(Entry{subsystem_, category_, type, text});
  }
  int fd = outputDescriptor().load(std::memory_order_relaxed);
  if (fd < 0) return;
  // One write per entry so that entries from several threads never interleave. Each thread keeps
  // its buffer between entries.
  thread_local std::string entry;
  entry.clear();
  entry.append(toString(type))
      .append(" [")
      .append(subsystem_)
      .append(":")
      .append(category_)
      .append("] ");
  entry.append(text).push_back('\n');
  writeAll(fd, entry.data(), entry.size());
}

void OSLog::setObserver(Observer observer) {
  std::shared_ptr<const Observer> next;
  if (observer) next = std::make_shared<const Observer>(std::move(observer));
  std::atomic_store(&observerSlot(), std::move(next));
}

void OSLog::setOutputDescriptor(int fd) { outputDescriptor().store(fd); }

}  // namespace VeskPlatform
