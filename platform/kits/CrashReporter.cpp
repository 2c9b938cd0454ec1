/*
 * Keeps the reporter's settings, tags and captured events in one process-wide record behind a
 * single mutex. A start replaces the options and a scope step edits the tags in place; a capture
 * then needs both, refusing without a DSN and otherwise copying the tags as they stand. The
 * readers return copies, so a caller's result stays valid and unchanged while other threads go on
 * reporting.
 */
#include "platform/kits/CrashReporter.h"

#include <mutex>

#include "platform/kits/KitIdentifiers.h"

namespace VeskPlatform {

namespace {

struct State {
  std::mutex mutex;
  int starts = 0;
  std::optional<CrashReporterOptions> options;
  CrashReporterScope scope;
  std::vector<CrashReporterEvent> events;
};

State& state() {
  static State* shared = new State;  // outlives code that reports during process exit
  return *shared;
}

}  // namespace

void CrashReporter::start(const std::function<void(CrashReporterOptions&)>& configure) {
  // The configure step works on a local object before the lock is taken, so it may call the
  // reporter, and if it throws, the earlier options and the start count stay as they were.
  CrashReporterOptions options;
  if (configure) configure(options);
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.starts;
  s.options = std::move(options);
}

void CrashReporter::configureScope(const std::function<void(CrashReporterScope&)>& configure) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (configure) configure(s.scope);
}

std::string CrashReporter::captureMessage(const std::string& message) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A start that leaves the DSN empty still counts in starts but captures nothing. Tags are
  // independent of starting, so those set before the first start go with later events.
  if (!s.options || s.options->dsn.empty()) return "";
  CrashReporterEvent event{KitIdentifiers::randomHex128(), message, s.scope.tags()};
  s.events.push_back(event);
  return event.eventId;
}

bool CrashReporter::isEnabled() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.options && !s.options->dsn.empty();
}

int CrashReporter::startCount() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.starts;
}

std::optional<CrashReporterOptions> CrashReporter::options() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.options;
}

std::map<std::string, std::string> CrashReporter::tags() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.scope.tags();
}

std::vector<CrashReporterEvent> CrashReporter::capturedEvents() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.events;
}

void CrashReporter::reset() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.starts = 0;
  s.options.reset();
  s.scope = CrashReporterScope();
  s.events.clear();
}

}  // namespace VeskPlatform
