#pragma once

#include <chrono>
#include <optional>

namespace VeskAPI {

// The time-out of the whole exchange on the SDK's two shared HTTP sessions (VeskHTTPClient's and
// VeskNetwork's): `configured` (15 s from the start-ups), unless a test harness has set a shorter
// one, so that a stalled or trickling server fails a request in moments instead of 15 s. Not part
// of the public interface: a game never sets it. Any thread.
std::chrono::milliseconds sessionTimeout(std::chrono::milliseconds configured);
// Set before the sessions are built (they read it when made); nothing restores `configured`.
void overrideSessionTimeout(std::optional<std::chrono::milliseconds> timeout);

}  // namespace VeskAPI
