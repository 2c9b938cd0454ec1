#pragma once

#include <functional>
#include <optional>
#include <string>

#include "NetWorking/API/GetConfigResponse.h"
#include "VeskAPI/APIResult.h"
#include "platform/network/JSONReply.h"

namespace VeskAPI::API {

// One signed GET of the remote configuration ("config/<app id>" under the configuration server's
// address) through the shared HTTP client, conditional on `lastModified` ("If-Modified-Since", sent
// whenever present, the empty text included). Never retries. Call on the main thread; the
// completion runs exactly once, on the main queue:
//  - success: a 304 reply (no body members), or a decoded 2xx body, whatever its "code";
//  - failure: no shared HTTP client, a plan id that is not a decimal integer (nothing is sent), no
//    reply, a status outside 200-299, a body that is not JSON, or a body that does not decode (the
//    last one also shows the toast "数据解析错误").
// The loading indicator is up while the request is in flight.
void getConfig(std::optional<std::string> lastModified,
               std::function<void(Result<GetConfigResponse>)> completion);

// The reply body as the detail log line shows it, its members as the record's metadata: every
// "passport_app_key" value, at any depth, replaced by a mask (as is every value the log masks),
// and cut so that the log file writes at most `maxBytes` bytes of those members, escapes and cut
// marks included (the system-log line writes them shorter). A collection that goes on ends with
// the member or element "…", a text with "…"; a bound under 18 bytes shows the mark alone. A
// body that fits is whole. Null for a body that is not an object, of which the line shows nothing.
nlohmann::json maskedConfigReply(const nlohmann::json& body,
                                 std::size_t maxBytes = VeskPlatform::kLoggedReplyBytes);

}  // namespace VeskAPI::API
