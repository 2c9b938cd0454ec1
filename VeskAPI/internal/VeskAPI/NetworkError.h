#pragma once

#include <optional>
#include <string>

#include "VeskAPI/VeskExport.h"
#include "platform/network/HTTPResponse.h"

namespace VeskAPI {

// The error of a failed server exchange, as failure completions receive it. Errors of the HTTP
// session pass through with their kind and description unchanged; the description never carries
// the address, its query, a header or the body.
class NetworkError {
 public:
  enum class Kind {
    invalidURL,          // the address is not a valid http(s) address; nothing was sent
    invalidHeader,       // a header could not be sent; nothing was sent
    timedOut,            // no progress within the request's time-out
    transport,           // connection, TLS or transfer failure
    unacceptableStatus,  // a reply with a status outside the accepted range
    responseNotJSON,     // the reply body is not JSON
    cancelled,           // the session went away while the request was in flight
    notJSONObject,       // the reply is JSON but not an object
    notInitialized,      // no session yet
  };

  NetworkError(Kind kind, std::string description, std::optional<int> statusCode = std::nullopt);
  // The session's error of `response` (which must carry one).
  static NetworkError from(const VeskPlatform::HTTPResponse& response);

  Kind kind() const { return kind_; }
  const std::string& description() const { return description_; }
  // The reply's status when a reply arrived.
  std::optional<int> statusCode() const { return statusCode_; }

 private:
  Kind kind_;
  std::string description_;
  std::optional<int> statusCode_;
};

}  // namespace VeskAPI
