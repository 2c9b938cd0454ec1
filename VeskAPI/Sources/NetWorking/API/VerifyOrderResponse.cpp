/*
 * Reads the reply to an order verification into a record, with the nested data object parsed by
 * its own reader; a failed read at either level gives std::nullopt.
 */
#include "VeskAPI/VerifyOrderResponse.h"

#include "NetWorking/API/JSONCoding.h"

namespace VeskAPI {

std::optional<VerifyOrderResponse::Data> VerifyOrderResponse::Data::fromJSON(
    const nlohmann::json& value) {
  JSONCodingReader reader(value);
  Data data;
  data.tradeNo = reader.textIfPresent("tradeNo");
  if (reader.failed()) return std::nullopt;
  return data;
}

std::optional<VerifyOrderResponse> VerifyOrderResponse::fromJSON(const nlohmann::json& value) {
  JSONCodingReader reader(value);
  VerifyOrderResponse response;
  response.code = reader.text("code");
  response.msg = reader.text("msg");
  if (const auto* data = reader.member("data")) {
    response.data = Data::fromJSON(*data);
    // The nested failure must be tested here, since the outer reader does not see what the inner
    // one recorded.
    if (!response.data) return std::nullopt;
  }
  if (reader.failed()) return std::nullopt;
  return response;
}

}  // namespace VeskAPI
