/*
 * Translates a platform HTTP response into the API's own error, mapping each listed kind to the
 * one of the same name and carrying over the description and status code.
 */
#include "VeskAPI/NetworkError.h"

namespace VeskAPI {

NetworkError::NetworkError(Kind kind, std::string description, std::optional<int> statusCode)
    : kind_(kind), description_(std::move(description)), statusCode_(statusCode) {}

NetworkError NetworkError::from(const VeskPlatform::HTTPResponse& response) {
  using HTTPKind = VeskPlatform::HTTPError::Kind;
  // A response without an error still produces one, so this function cannot be used to test
  // whether the exchange failed.
  if (!response.error) return NetworkError(Kind::transport, "Unknown error.", response.statusCode);
  Kind kind = Kind::transport;
  // There is no default branch; a kind not listed here would keep the transport value set above.
  switch (response.error->kind) {
    case HTTPKind::invalidURL:
      kind = Kind::invalidURL;
      break;
    case HTTPKind::invalidHeader:
      kind = Kind::invalidHeader;
      break;
    case HTTPKind::timedOut:
      kind = Kind::timedOut;
      break;
    case HTTPKind::transport:
      kind = Kind::transport;
      break;
    case HTTPKind::unacceptableStatus:
      kind = Kind::unacceptableStatus;
      break;
    case HTTPKind::responseNotJSON:
      kind = Kind::responseNotJSON;
      break;
    case HTTPKind::cancelled:
      kind = Kind::cancelled;
      break;
  }
  return NetworkError(kind, response.error->description, response.statusCode);
}

}  // namespace VeskAPI
