#include "VeskAPI/CreateOrderResponse.h"

#include "NetWorking/API/JSONCoding.h"
#include "platform/network/JSONReply.h"

namespace VeskAPI {

using Data = CreateOrderResponse::Data;

std::optional<Data::CustomInfo> Data::CustomInfo::fromJSON(const nlohmann::json& value) {
  JSONCodingReader reader(value);
  CustomInfo info;
  info.disableNonChnRegionPayment = reader.booleanIfPresent("disableNonChnRegionPayment");
  if (reader.failed()) return std::nullopt;
  return info;
}

std::optional<Data> Data::fromJSON(const nlohmann::json& value) {
  JSONCodingReader reader(value);
  Data data;
  data.tradeNo = reader.textIfText("tradeNo");
  // "customInfo" travels as a JSON text; a text that does not hold a custom-info object gives
  // none, but a member of another kind spoils the whole reply. The text is read within the
  // bounds of a reply of its own: one string member of a reply can hold millions of values.
  std::string customInfoText = reader.textIfPresent("customInfo").value_or("");
  auto parsed = VeskPlatform::parseJSONReply(customInfoText);
  if (!parsed.is_discarded()) data.customInfo = CustomInfo::fromJSON(parsed);
  data.appAccountToken = reader.textIfText("appAccountToken");
  data.douyinUopTrack = reader.boolean("douyinUopTrack");
  if (reader.failed()) return std::nullopt;
  return data;
}

std::optional<CreateOrderResponse> CreateOrderResponse::fromJSON(const nlohmann::json& value) {
  JSONCodingReader reader(value);
  CreateOrderResponse response;
  response.code = reader.text("code");
  response.msg = reader.text("msg");
  if (const auto* data = reader.member("data")) {
    response.data = Data::fromJSON(*data);
    if (!response.data) return std::nullopt;
  }
  if (reader.failed()) return std::nullopt;
  return response;
}

}  // namespace VeskAPI
