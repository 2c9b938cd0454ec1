#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/network/HTTPHeaders.h"

namespace VeskPlatform {

// Why a request failed. Descriptions never carry the address, its query, a header or the body.
struct VESKPLATFORM_EXPORT HTTPError {
  enum class Kind {
    invalidURL,          // not an absolute http(s) address; nothing was sent
    invalidHeader,       // a header name or value with a line break or NUL; nothing was sent
    timedOut,            // connecting or waiting for data took longer than the time-out
    transport,           // any other failure of the exchange (refused, reset, TLS, ...)
    unacceptableStatus,  // a reply arrived with a status outside the request's range
    responseNotJSON,     // the request asked for JSON and the body is not JSON
    cancelled,           // the session was destroyed while the request was in flight
  };
  Kind kind = Kind::transport;
  std::string description;
};

// The outcome of one request. On a failure of the exchange itself (no reply) there is no status and
// there are no headers; on unacceptableStatus and responseNotJSON the reply's status, headers and
// body are kept.
struct VESKPLATFORM_EXPORT HTTPResponse {
  std::optional<int> statusCode;
  HTTPHeaders headers;  // reply fields, repeated names combined with ", "
  std::string body;
  std::optional<nlohmann::json> json;  // the parsed body, when the request asked for it
  std::optional<HTTPError> error;

  bool succeeded() const { return !error.has_value(); }
};

}  // namespace VeskPlatform
