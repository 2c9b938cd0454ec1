/*
 * Holds the tracking status and the queue of unanswered requests in one process-wide state behind
 * a mutex. A request only queues its completion, whatever the current status is; answer() stores
 * the new status and then runs the queue, while setStatus() changes the status and leaves the
 * requests waiting.
 */
#include "platform/kits/TrackingPermission.h"

#include <utility>

#include "platform/kits/KitCallLog.h"

namespace VeskPlatform {

namespace {
struct State {
  std::mutex mutex;
  TrackingPermission::Status status = TrackingPermission::Status::notDetermined;
  std::vector<TrackingPermission::Completion> waiting;
};
State& state() {
  static auto* const instance = new State();  // lives for the process
  return *instance;
}
}  // namespace

TrackingPermission::Status TrackingPermission::trackingAuthorizationStatus() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.status;
}

void TrackingPermission::requestTrackingAuthorization(Completion completion) {
  KitCallLog::record("TrackingPermission", "requestTrackingAuthorization");
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // An empty completion is not queued, since calling it later would throw.
  if (completion) s.waiting.push_back(std::move(completion));
}

void TrackingPermission::setStatus(Status status) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.status = status;
}

int TrackingPermission::answer(Status status) {
  std::vector<Completion> waiting;
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.status = status;
    // Emptied together with the status change, so completions run unlocked, already read the new
    // status, and may make a new request that waits for the next answer.
    waiting.swap(s.waiting);
  }
  for (auto& completion : waiting) completion(status);
  return static_cast<int>(waiting.size());
}

int TrackingPermission::pendingRequests() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return static_cast<int>(s.waiting.size());
}

void TrackingPermission::reset() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.status = Status::notDetermined;
  s.waiting.clear();
}

}  // namespace VeskPlatform
