#include "platform/logging/OSLog.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "platform/foundation/NeverDestroyed.h"

namespace VeskPlatform {

namespace {
// The console descriptor: constant-initialised and never destroyed, so that a line written while
// the process exits still reads it.
std::atomic<int> gOutputDescriptor{STDERR_FILENO};
std::shared_ptr<const OSLog::Observer>& observerSlot() {
  static NeverDestroyed<std::shared_ptr<const OSLog::Observer>> slot;  // entries come during exit
  return *slot;
}
// Whether an observer is set: read first, so that an entry without one skips the shared slot.
std::atomic<bool>& hasObserver() {
  static std::atomic<bool> flag{false};
  return flag;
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
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {
  for (OSLogType type :
       {OSLogType::debug, OSLogType::defaultType, OSLogType::error, OSLogType::fault}) {
    prefixes_[static_cast<std::size_t>(type)] =
        std::string(toString(type)) + " [" + subsystem_ + ":" + category_ + "] ";
  }
}

void OSLog::write(OSLogType type, const std::string& text) const {
  if (hasObserver().load(std::memory_order_acquire)) {
    if (auto observer = std::atomic_load(&observerSlot())) {
      (*observer)(Entry{subsystem_, category_, type, text});
    }
  }
  int fd = gOutputDescriptor.load(std::memory_order_relaxed);
  if (fd < 0) return;
  // One write per entry so that entries from several threads never interleave: the prefix made at
  // creation, the text and the line end. Each thread keeps its buffer between entries.
  thread_local std::string entry;
  entry.assign(prefixes_[static_cast<std::size_t>(type)]).append(text).push_back('\n');
  writeAll(fd, entry.data(), entry.size());
}

void OSLog::setObserver(Observer observer) {
  std::shared_ptr<const Observer> next;
  if (observer) next = std::make_shared<const Observer>(std::move(observer));
  const bool set = next != nullptr;
  std::atomic_store(&observerSlot(), std::move(next));
  hasObserver().store(set, std::memory_order_release);
}

void OSLog::setOutputDescriptor(int fd) { gOutputDescriptor.store(fd < 0 ? -1 : fd); }

int OSLog::outputDescriptor() { return gOutputDescriptor.load(); }

void OSLog::print(const std::string& text) {
  const int fd = gOutputDescriptor.load(std::memory_order_relaxed);
  if (fd < 0) return;
  const std::string line = text + "\n";
  writeAll(fd, line.data(), line.size());
}

bool OSLog::hasReader() {
  return gOutputDescriptor.load(std::memory_order_relaxed) >= 0 ||
         hasObserver().load(std::memory_order_acquire);
}

}  // namespace VeskPlatform
