#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/foundation/JSONText.h"
#include "VeskPlatform/network/HTTPResponse.h"

namespace VeskPlatform {

// What one server reply may hold once parsed. The byte bound of a body (kDefaultMaxBodyBytes)
// alone does not bound memory: four megabytes of "{}," are 1.4 million values, several hundred
// megabytes as a tree. With at most kMaxReplyValues values (every JSON value counts, members and
// elements at any depth) the parsed tree of any reply stays within a few tens of megabytes. No
// reply of the servers comes near either bound.
inline constexpr std::size_t kMaxReplyValues = 100000;
inline constexpr std::size_t kMaxReplyDepth = JSONText::kMaxDepth;

// The value of a reply body, or a discarded value (`is_discarded()`) when it is not JSON, is
// nested deeper than kMaxReplyDepth or holds more than kMaxReplyValues values. A body over a bound
// is found by a counting pass that stops at the bound, before any tree is built. Never throws.
// A JSON text that a reply carries inside a string member is read through here as well, with
// bounds of its own equal to the reply's.
VESKPLATFORM_EXPORT nlohmann::json parseJSONReply(std::string_view body);

// Reads the body of a reply that arrived whole into `response.json`, as the last part of a
// request whose time runs out at `deadline`. A reply that arrives when the time is up is not read,
// and a reading that ends after it does not count: both fail the request with timedOut and no
// reply, as a transfer that runs out of time does. A body that is not JSON, or is over a bound of
// parseJSONReply, fails it with responseNotJSON, the reply kept; the empty body of a 204 or 205
// reply reads as null. `now` tells the time: by default the steady clock, which also bounds the
// transfer.
VESKPLATFORM_EXPORT void readJSONReply(
    HTTPResponse& response, std::chrono::steady_clock::time_point deadline,
    const std::function<std::chrono::steady_clock::time_point()>& now =
        &std::chrono::steady_clock::now);

// How much of a reply a log line shows.
inline constexpr std::size_t kLoggedReplyBytes = 2048;

// The compact JSON text of `value` for a log line (as JSONText::dump writes it), at most
// `maxBytes` bytes as written, escapes included: a text that does not fit is cut where a
// character or an escape sequence ends and ends in "…", within the bound (a bound under 3 bytes
// shows the "…" alone). Writing stops at the cut, so the cost does not grow with the reply.
VESKPLATFORM_EXPORT std::string replyExcerpt(const nlohmann::json& value,
                                             std::size_t maxBytes = kLoggedReplyBytes);
// A body as received, for a line of the system log, which writes it as it is: at most `maxBytes`
// bytes as written, ill-formed UTF-8 replaced by U+FFFD. A body that does not fit is cut where a
// character ends and followed by "… (<size> bytes)" with the body's size, the mark within the
// bound (a bound under the mark's size shows the mark alone).
VESKPLATFORM_EXPORT std::string bodyExcerpt(std::string_view body,
                                            std::size_t maxBytes = kLoggedReplyBytes);

}  // namespace VeskPlatform
