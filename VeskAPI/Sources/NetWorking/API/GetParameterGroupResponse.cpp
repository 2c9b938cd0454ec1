/*
 * Decodes the parameter-group reply into typed fields and free-form dictionaries, and answers
 * whether the switches in those are on. The outer fromJSON hands the result member to the inner
 * one; a failure in either yields nothing, except in the optional douyin_uop_config.
 */
#include "VeskAPI/GetParameterGroupResponse.h"

#include "NetWorking/API/JSONCoding.h"

namespace VeskAPI {

bool GetParameterGroupResponse::Result::sentryEnabled() const {
  auto it = sentryConfig.find("enable");
  // Only the text "1" counts as on; a JSON true or the number 1 reads as off.
  return it != sentryConfig.end() && it->is_string() && it->get<std::string>() == "1";
}

bool GetParameterGroupResponse::Result::douyinUOPEnabled() const {
  if (!douyinUOPConfig) return false;
  auto it = douyinUOPConfig->find("enable");
  // This switch needs a JSON true; "1" as text stays off.
  return it != douyinUOPConfig->end() && it->is_boolean() && it->get<bool>();
}

std::optional<GetParameterGroupResponse::Result> GetParameterGroupResponse::Result::fromJSON(
    const nlohmann::json& value) {
  JSONCodingReader reader(value);
  const auto& sentry = reader.required("sentry_config");
  if (reader.failed() || !sentry.is_object()) return std::nullopt;
  Result result;
  result.sentryConfig = decodeJSONDictionary(sentry);
  try {
    result.douyinUOPConfig = decodeJSONDictionaryIfPresent(value, "douyin_uop_config");
  } catch (const JSONCodingError&) {
    // A malformed union-platform switch only turns that switch off.
    result.douyinUOPConfig.reset();
  }
  return result;
}

std::optional<GetParameterGroupResponse> GetParameterGroupResponse::fromJSON(
    const nlohmann::json& value) {
  JSONCodingReader reader(value);
  GetParameterGroupResponse response;
  response.code = reader.text("code");
  response.reason = reader.text("reason");
  // A missing result arrives here as a JSON null, which Result::fromJSON turns down without
  // throwing.
  auto result = Result::fromJSON(reader.required("result"));
  if (reader.failed() || !result) return std::nullopt;
  response.result = std::move(*result);
  return response;
}

}  // namespace VeskAPI
