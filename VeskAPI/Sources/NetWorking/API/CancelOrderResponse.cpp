/*
 * Decodes the reply to a cancelled order: both members are read first, then one check of the
 * reader rejects the whole reply.
 */
#include "VeskAPI/CancelOrderResponse.h"

#include "NetWorking/API/JSONCoding.h"

namespace VeskAPI {

std::optional<CancelOrderResponse> CancelOrderResponse::fromJSON(const nlohmann::json& value) {
  JSONCodingReader reader(value);
  CancelOrderResponse response;
  response.code = reader.text("code");
  response.msg = reader.text("msg");
  if (reader.failed()) return std::nullopt;
  return response;
}

}  // namespace VeskAPI
