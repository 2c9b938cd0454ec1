#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "platform/kits/VeskKitsExport.h"

namespace VeskPlatform {

// The system's permission for tracking the player across apps, headless. The status is what the
// player last decided (not determined until a test or host sets or answers it). A request keeps
// its completion until the host or test answers it with answer(), from any thread; the completion
// runs on the answering thread (the system answers on a thread of its choosing), and the answer
// becomes the status. Thread-safe.
class VESKKITS_EXPORT TrackingPermission {
 public:
  enum class Status : unsigned long {
    notDetermined = 0,
    restricted = 1,
    denied = 2,
    authorized = 3
  };
  using Completion = std::function<void(Status status)>;

  static Status trackingAuthorizationStatus();
  // Asks the player. Every request is recorded in the kit call log under "TrackingPermission".
  static void requestTrackingAuthorization(Completion completion);

  // Host and test side.
  static void setStatus(Status status);
  // Answers every request that waits, in the order they were made; the number answered.
  static int answer(Status status);
  static int pendingRequests();
  static void reset();
};

}  // namespace VeskPlatform
