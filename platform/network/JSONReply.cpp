#include "platform/network/JSONReply.h"

#include <utility>

#include "platform/foundation/JSONText.h"

namespace VeskPlatform {

namespace {

void timedOut(HTTPResponse& response) {
  response = HTTPResponse();
  response.error = HTTPError{HTTPError::Kind::timedOut, "The request timed out."};
}

}  // namespace

void readJSONReply(HTTPResponse& response, std::chrono::steady_clock::time_point deadline,
                   const std::function<std::chrono::steady_clock::time_point()>& now) {
  if (now() >= deadline) return timedOut(response);
  const int status = response.statusCode.value_or(0);
  if (response.body.empty() && (status == 204 || status == 205)) {
    response.json = nlohmann::json();  // no content: null
    return;
  }
  auto value = JSONText::parse(response.body);
  if (now() > deadline) return timedOut(response);
  if (value.is_discarded()) {
    response.error =
        HTTPError{HTTPError::Kind::responseNotJSON,
                  response.body.empty() ? "The response body is empty."
                                        : "The response body could not be read as JSON."};
  } else {
    response.json = std::move(value);
  }
}

}  // namespace VeskPlatform
