#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/network/HTTPHeaders.h"

namespace VeskPlatform {

enum class HTTPMethod { get, post };

// Where a request's parameters travel.
enum class ParameterEncoding {
  methodDependent,  // the URL query for GET, a form body otherwise
  query,            // appended to the address's query, form-encoded
  form,             // the body, "application/x-www-form-urlencoded; charset=utf-8"
  json,             // the body as one compact JSON value, "application/json"
};

// Statuses a request accepts; any other status fails the request with unacceptableStatus.
struct VESKPLATFORM_EXPORT StatusRange {
  int first = 200;
  int last = 299;
  bool contains(int status) const { return status >= first && status <= last; }
};

// The largest reply body a request takes unless it names a bound of its own: well above any JSON
// reply of the servers, small enough that a server cannot make the process hold or parse more.
inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{4} * 1024 * 1024;

// One request as a caller describes it. The session merges its default headers under `headers`
// (a field here wins over a default field of the same name, names compared without case).
struct VESKPLATFORM_EXPORT HTTPRequest {
  std::string url;
  HTTPMethod method = HTTPMethod::get;
  // A JSON object (form and query encodings) or any JSON value (json encoding); null sends none.
  nlohmann::json parameters;
  ParameterEncoding encoding = ParameterEncoding::methodDependent;
  // A ready body, sent as it is. Parameters that would go into the body are then not sent.
  std::optional<std::string> body;
  HTTPHeaders headers;
  // Time-out of the whole exchange: the request fails with timedOut when it has not completed
  // within this time, however the server behaves. Absent: the session's time-out.
  std::optional<std::chrono::milliseconds> timeout;
  // Absent: every status is accepted.
  std::optional<StatusRange> acceptableStatus;
  // The largest reply body accepted: a reply growing beyond it is abandoned as it arrives (the
  // connection is closed) and fails the request with transport. Absent: kDefaultMaxBodyBytes.
  std::optional<std::size_t> maxBodyBytes;
  // Read the reply body as JSON into HTTPResponse::json; a body that is not JSON fails the
  // request. The reading is part of the request: it too must end within the time-out.
  bool parseJSON = false;
};

}  // namespace VeskPlatform
