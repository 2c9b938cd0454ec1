#pragma once

#include <chrono>
#include <functional>

#include "VeskPlatform/VeskPlatformExport.h"
#include "platform/network/HTTPResponse.h"

namespace VeskPlatform {

// Reads the body of a reply that arrived whole into `response.json`, as the last part of a
// request whose time runs out at `deadline`. A reply that arrives when the time is up is not read,
// and a reading that ends after it does not count: both fail the request with timedOut and no
// reply, as a transfer that runs out of time does. A body that is not JSON fails it with
// responseNotJSON, the reply kept; the empty body of a 204 or 205 reply reads as null. `now` tells
// the time: the steady clock, which also bounds the transfer (another only in tests).
VESKPLATFORM_EXPORT void readJSONReply(HTTPResponse& response,
                                       std::chrono::steady_clock::time_point deadline,
                                       const std::function<std::chrono::steady_clock::time_point()>&
                                           now = &std::chrono::steady_clock::now);

}  // namespace VeskPlatform
